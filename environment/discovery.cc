#include "environment/discovery.h"

#include "platform/log_helper.h"
#include "platform/registry_handle.h"
#include "platform/registry_path.h"

namespace {

MessengerInfo g_messengerInfo;
HostSuiteInfo g_hostSuiteInfo;

std::wstring UninstallEntry(const wchar_t* name) {
  return registry_path::UninstallEntryPath(name, registry_path::CurrentPlatform());
}

}  // namespace

namespace MiniAppMisc {

MessengerInfo ReadMessengerInfo() {
  const wchar_t kFunction[] = L"MiniAppMisc::GetParleyInfo";
  MessengerInfo info;
  std::wstring entry = UninstallEntry(L"Parley");
  info.installFolder = ReadRegistryString(entry, L"InstallLocation");
  if (info.installFolder.empty()) {
    LOG_TRACE(L"MiniAppMisc", kFunction, L"get parley installLocation from reg failed");
    return info;
  }
  // A folder that already ends in a backslash must not get a second one: the
  // process probe compares paths built from it.
  if (info.installFolder.back() != L'\\') info.installFolder += L'\\';

  info.displayVersion = ReadRegistryString(entry, L"DisplayVersion");
  if (info.displayVersion.empty()) {
    LOG_TRACE(L"MiniAppMisc", kFunction, L"get parley DisplayVersion from reg failed");
    return info;
  }

  WdRegisterUtils::CWdRegistryHandle key;
  if (key.Open(HKEY_CURRENT_USER, L"SOFTWARE\\Orrin\\Parley", KEY_QUERY_VALUE) != ERROR_SUCCESS)
    return info;
  DWORD type = 0;
  DWORD version = 0;
  ULONG bytes = sizeof version;
  if (key.QueryValue(L"Version", &type, &version, &bytes) == ERROR_SUCCESS && type == REG_DWORD &&
      bytes == sizeof version)
    info.packedVersion = version;
  return info;
}

void GetParleyInfo() { g_messengerInfo = ReadMessengerInfo(); }

std::wstring FolderOfUninstallString(const std::wstring& uninstallString) {
  size_t lastSlash = uninstallString.rfind(L'\\');
  if (lastSlash == std::wstring::npos) return {};
  // Only a quotation mark is dropped: an unquoted command starts with its drive.
  size_t first = (!uninstallString.empty() && uninstallString[0] == L'"') ? 1 : 0;
  return uninstallString.substr(first, lastSlash + 1 - first);
}

HostSuiteInfo ReadHostSuiteInfo(HostSuiteInfo info) {
  const wchar_t kFunction[] = L"MiniAppMisc::GetWardexInfo";
  if (!info.installFolder.empty() && !info.displayVersion.empty()) return info;
  std::wstring entry = UninstallEntry(L"Wardex");
  std::wstring uninstallString = ReadRegistryString(entry, L"UninstallString");
  if (uninstallString.empty()) {
    LOG_TRACE(L"MiniAppMisc", kFunction, L"wardex uninstall string is empty");
    return info;
  }
  std::wstring folder = FolderOfUninstallString(uninstallString);
  if (folder.empty()) return info;
  info.installFolder = folder;

  std::wstring displayVersion = ReadRegistryString(entry, L"DisplayVersion");
  if (displayVersion.empty()) {
    LOG_TRACE(L"MiniAppMisc", kFunction, L"wardex DisplayVersion string is empty");
    return info;
  }
  info.displayVersion = displayVersion;
  return info;
}

void GetWardexInfo() { g_hostSuiteInfo = ReadHostSuiteInfo(g_hostSuiteInfo); }

bool isXP() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  static_assert(sizeof(OSVERSIONINFOEXW) == 284, "extended version record");
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) {
    LOG_TRACE(L"MiniAppMisc", L"MiniAppMisc::isXP", L"GetVersionEx Failed!");
    return false;
  }
  return info.dwMajorVersion < 6;
}

std::wstring GetParleyInstallFolder() { return g_messengerInfo.installFolder; }
std::wstring GetParleyDisplayVersion() { return g_messengerInfo.displayVersion; }
DWORD GetParleyPackedVersion() { return g_messengerInfo.packedVersion; }
std::wstring GetWardexInstallFolder() { return g_hostSuiteInfo.installFolder; }
std::wstring GetWardexDisplayVersion() { return g_hostSuiteInfo.displayVersion; }

}  // namespace MiniAppMisc
