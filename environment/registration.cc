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

// Brings the stored folder and program name into line with where the program runs now. The two
// values are compared and written separately, so a renamed program in the same folder touches only
// MainEXE.
bool UpdateRegInfo() {
  const std::wstring key = UninstallEntryPath(GetMiniAppId());
  const std::wstring folder = GetExeDir();
  const std::wstring exePath = GetExePath();
  // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
  // taken as the name.
  const std::wstring fileName = exePath.substr(exePath.find_last_of(L'\\') + 1);

  const std::wstring storedFolder = ReadRegistryString(key, L"InstallLocation");
  const std::wstring storedName = ReadRegistryString(key, L"MainEXE");
  bool changed = false;

  // The comparison is exact, so a folder that differs only in case is written again.
  if (storedFolder.empty() || storedFolder != folder) {
    LOG_INFO(kSource, kFunction, L"will update reg info installPath:%s, curPath:%s",
             storedFolder.c_str(), folder.c_str());
    if (!WriteRegistryString(key, L"InstallLocation", folder)) {
      // The error code is read before logging, since calls made while logging could replace it.
      const int error = static_cast<int>(GetLastError());
      LOG_ERROR(kSource, kFunction, L"update reg installlocation info error! %d", error);
    }
    changed = true;
  }
  if (storedName.empty() || storedName != fileName) {
    LOG_INFO(kSource, kFunction, L"will update reg info installExe:%s, CurExeName:%s",
             storedName.c_str(), fileName.c_str());
    if (!WriteRegistryString(key, L"MainEXE", fileName)) {
      const int error = static_cast<int>(GetLastError());
      LOG_ERROR(kSource, kFunction, L"update reg exename info error! %d", error);
    }
    changed = true;
  }
  return changed;
}

}  // namespace MiniAppMisc
