// Where Parley and the host suite Wardex are installed, from the registry,
// and whether Windows is too old. Filled once at start-up; a missing value
// leaves its default and a log line.
#pragma once

#include <windows.h>

#include <string>

struct MessengerInfo {
  std::wstring installFolder;   // ends with a backslash
  std::wstring displayVersion;
  DWORD packedVersion = 0;      // 0: not found
};

struct HostSuiteInfo {
  std::wstring installFolder;   // ends with a backslash
  std::wstring displayVersion;
};

// At or below this packed version Parley is too old.
constexpr DWORD MinParleyPackedVersion = 0x63010000;

namespace MiniAppMisc {

void GetParleyInfo();
void GetWardexInfo();
bool isXP();

std::wstring GetParleyInstallFolder();
std::wstring GetParleyDisplayVersion();
DWORD GetParleyPackedVersion();
std::wstring GetWardexInstallFolder();
std::wstring GetWardexDisplayVersion();

// What the registry says now; GetParleyInfo and GetWardexInfo keep it.
MessengerInfo ReadMessengerInfo();
HostSuiteInfo ReadHostSuiteInfo(HostSuiteInfo known);

// The folder part of an uninstall command ("\"C:\Suite\uninst.exe\"" gives
// "C:\Suite\"), or empty when it names no folder.
std::wstring FolderOfUninstallString(const std::wstring& uninstallString);

}  // namespace MiniAppMisc
