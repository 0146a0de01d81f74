// The launcher's traces in the system: its uninstall entry and the game's
// desktop shortcut with its icon.
#pragma once

#include <string>

namespace MiniAppMisc {

// Brings the uninstall entry "MiniAPP_<id>" up to date: true when a value was
// missing or different and a write was attempted.
bool UpdateRegInfo();
// Whether UpdateRegInfo would write: reads only.
bool RegInfoChanged();

// The desktop shortcut's path for the mini app, into a 1024-character buffer.
// False (and an empty buffer) when the desktop folder is unknown: the name
// alone would put the shortcut in the current folder or at a drive's root.
bool GetShortcutPath(wchar_t* buffer);
// True when a usable shortcut is on the desktop, possibly after repairing it.
bool IsShortcutValid();
// Makes (or takes over) the shortcut, with the game's icon and arguments.
bool CreateShortcut();

// The uninstall entry's full registry path for an id.
std::wstring UninstallEntryPath(const std::wstring& miniAppId);

}  // namespace MiniAppMisc
