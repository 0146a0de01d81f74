// The launcher's own uninstall entry.
#include "environment/installation.h"

#include <windows.h>

#include "environment/launch_context.h"
#include "platform/log_helper.h"
#include "platform/registry_path.h"

namespace MiniAppMisc {

namespace {

const wchar_t kSource[] = L"MiniAppMisc";
const wchar_t kFunction[] = L"MiniAppMisc::UpdateRegInfo";

}  // namespace

// The id is part of the key, so each mini app has its own entry and launchers for different ids do
// not overwrite each other's values.
std::wstring UninstallEntryPath(const std::wstring& miniAppId) {
  return registry_path::UninstallEntryPath(L"MiniAPP_" + miniAppId,
                                           registry_path::CurrentPlatform());
}

UninstallEntry ReadRegInfo() {
  UninstallEntry entry;
  entry.key = UninstallEntryPath(GetMiniAppId());
  entry.folder = GetExeDir();
  const std::wstring exePath = GetExePath();
  entry.fileName = exePath.substr(exePath.find_last_of(L'\\') + 1);
  entry.storedFolder = ReadRegistryString(entry.key, L"InstallLocation");
  entry.storedName = ReadRegistryString(entry.key, L"MainEXE");
  return entry;
}

bool UpdateRegInfo(const UninstallEntry& entry) {
  bool changed = false;

  if (entry.FolderDiffers()) {
    LOG_INFO(kSource, kFunction, L"will update reg info installPath:%s, curPath:%s",
             entry.storedFolder.c_str(), entry.folder.c_str());
    if (!WriteRegistryString(entry.key, L"InstallLocation", entry.folder)) {
      const int error = static_cast<int>(GetLastError());
      LOG_ERROR(kSource, kFunction, L"update reg installlocation info error! %d", error);
    }
    changed = true;
  }
  if (entry.NameDiffers()) {
    LOG_INFO(kSource, kFunction, L"will update reg info installExe:%s, CurExeName:%s",
             entry.storedName.c_str(), entry.fileName.c_str());
    if (!WriteRegistryString(entry.key, L"MainEXE", entry.fileName)) {
      const int error = static_cast<int>(GetLastError());
      LOG_ERROR(kSource, kFunction, L"update reg exename info error! %d", error);
    }
    changed = true;
  }
  return changed;
}

}  // namespace MiniAppMisc
