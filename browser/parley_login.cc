// Parley's login state, its start for a login, and its download.
#include <shlwapi.h>

#include <vector>

#include "browser/launch_ids.h"
#include "browser/loomcore_webview_manager.h"
#include "browser/loomcore_webview_manager.h"
#include "browser/process_probe.h"
#include "environment/discovery.h"
#include "platform/log_helper.h"
#include "platform/utils.h"

namespace skein {

namespace {

const wchar_t kSource[] = L"loomcore_webview_manager";
const wchar_t kIsParleyLogin[] = L"skein::LoomCoreWebviewManager::isParleyLogin";
const wchar_t kWaitParleyLogin[] = L"skein::LoomCoreWebviewManager::waitParleyLogin";
// The timer's period in milliseconds; it repeats until it is killed or set again.
constexpr UINT kFirstLoginPollMs = 3000;

}  // namespace

// The tests run in order and the first that fails ends the work, so TCP endpoints are looked up
// only when both programs are running.
bool IsParleyLoggedIn(const std::wstring& parleyFolder) {
  std::vector<DWORD> parley = FindProcessIds(L"parley.exe", parleyFolder);
  if (parley.empty()) {
    LOG_TRACE(kSource, kIsParleyLogin, L"can not find parley.exe");
    return false;
  }
  if (FindProcessIds(L"parleyapp.exe", parleyFolder).empty()) {
    LOG_TRACE(kSource, kIsParleyLogin, L"can not find parleyapp.exe");
    return false;
  }
  bool haveLocalIp = false;
  std::vector<std::wstring> addresses;
  // One matching endpoint in one of the processes is enough. GetProcessLocalAddresses empties the
  // list first, so nothing carries over from the previous process. A process with only a LAN
  // address does not count, but one that also has a loopback endpoint does.
  for (DWORD processId : parley) {
    GetProcessLocalAddresses(processId, addresses);
    for (const std::wstring& address : addresses) {
      LOG_TRACE(kSource, kIsParleyLogin, L"%s", address.c_str());
      if (lstrcmpiW(address.c_str(), L"0.0.0.0") == 0 ||
          lstrcmpiW(address.c_str(), L"127.0.0.1") == 0) {
        haveLocalIp = true;
        break;
      }
    }
    // The break above leaves only the address loop; this one ends the search through the
    // processes.
    if (haveLocalIp) break;
  }
  LOG_TRACE(kSource, kIsParleyLogin, L"bHaveLocalIP = %d", haveLocalIp ? 1 : 0);
  return haveLocalIp;
}

bool StartParleyForLogin(const std::wstring& parleyFolder, HWND mainWindow) {
  std::wstring drive;
  // The drive is expected without a trailing backslash: "C:" gives C:\windows\explorer.exe. If no
  // such file exists, StartParley opens the program directly.
  GetWindowsDrive(drive);
  return StartParley(parleyFolder + L"parley.exe", drive + L"\\windows\\explorer.exe",
                     mainWindow);
}

bool StartParley(const std::wstring& parley, const std::wstring& explorer, HWND mainWindow) {
  bool started;
  DWORD attributes = GetFileAttributesW(explorer.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    LOG_TRACE(kSource, kWaitParleyLogin, "explorer.exe not exist exepath:%s",
              ToAnsi(explorer).c_str());
    started = ShellRun(parley.c_str(), nullptr);
  } else {
    // Explorer opens Parley as the user would, outside the launcher's process tree.
    started = RunCommandLine(explorer + L" " + parley);
  }
  if (!started) {
    LOG_TRACE(kSource, kWaitParleyLogin, L"launch parley failed");
    return false;
  }
  // Without its poll the launch would wait for nothing: it ends as if
  // Parley had not started.
  return SetTimer(mainWindow, TIMER_ID_LOGIN_RETRY, kFirstLoginPollMs, nullptr) != 0;
}

// True means that a folder was given and the request made, not that a download began.
bool AskSoftwareManagerForParley(const std::wstring& suiteFolder) {
  // Without the folder, the bare program name would be left to the shell's own search.
  if (suiteFolder.empty()) return false;
  const std::wstring manager = suiteFolder + L"wardexsoftmgr.exe";
  ShellRun(manager.c_str(), L"/action=download /page=taskmgr /parent=user9989 /softdetailid=11488");
  return true;
}

bool LoomCoreWebviewManager::isParleyLogin() {
  return IsParleyLoggedIn(MiniAppMisc::GetParleyInstallFolder());
}

// SetMainWindow must have run: with a null window SetTimer would pick an id of its own instead of
// TIMER_ID_LOGIN_RETRY.
bool LoomCoreWebviewManager::waitParleyLogin() {
  return StartParleyForLogin(MiniAppMisc::GetParleyInstallFolder(), m_mainWnd);
}

bool LoomCoreWebviewManager::downloadParley() {
  return AskSoftwareManagerForParley(MiniAppMisc::GetWardexInstallFolder());
}

}  // namespace skein
