// The games Pennant knows by name: their shortcut file names and icons.
#pragma once

#include <string>

namespace MiniAppCatalogue {

// The shortcut file name ("<game>(Parley小游戏).lnk"), or null for an id
// outside the catalogue. Looking up never adds anything.
const std::wstring* ShortcutFileName(const std::wstring& miniAppId);
// The id of the game's icon among the resources of type "PNG", or 0.
int IconResourceId(const std::wstring& miniAppId);

}  // namespace MiniAppCatalogue
