// Entry of Pennant: a fixed start-up sequence on the one GUI thread.
#include <windows.h>

#include <string>

#include "app/instance_mutex.h"
#include "app/main_window.h"
#include "environment/discovery.h"
#include "environment/installation.h"
#include "environment/launch_context.h"
#include "platform/log_helper.h"
#include "report/data_reporter.h"
#include "report/report_manager.h"
#include "resources/resource.h"

namespace {

// Time left for the host suite's libraries to finish their work before exit.
constexpr DWORD kExitDelayMs = 2000;

// Held for the life of the process: the system releases it at exit.
HANDLE g_instanceMutex = nullptr;

// True when another launcher for the same mini app already runs.
bool AnotherInstanceRuns(const std::wstring& miniAppId) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, InstanceMutexName(miniAppId).c_str());
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return true;
  }
  // A failed creation goes on as the only instance.
  g_instanceMutex = mutex;
  return false;
}

}  // namespace

// The start-up order:
//   1. discover Parley, then the host suite;
//   2. the program's own location;
//   3. the mini-app id from the command line, else from the file name;
//   4. one launcher per mini app;
//   5. the uninstall entry;
//   6. the desktop shortcut: checked, and made when missing after a change;
//   7. the report manager and the entry report;
//   8. refuse an empty id;
//   9. the main window and its checks;
//  10. the message loop, until the window closes;
//  11. the report manager's release and the delayed exit.
int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
  MiniAppMisc::GetParleyInfo();
  MiniAppMisc::GetWardexInfo();

  MiniAppMisc::GetExeDir();

  std::wstring miniAppId = MiniAppMisc::ParseCmdLine(lpCmdLine);
  if (miniAppId.empty()) miniAppId = MiniAppMisc::GetMiniAppIdFromFileName();
  MiniAppMisc::SetMiniAppId(miniAppId);

  if (AnotherInstanceRuns(miniAppId)) {
    LOG_TRACE(L"Pennant", L"wWinMain", L"process already exist");
    return 0;
  }

  // A shortcut the user deleted comes back only with a move or a new
  // registration. The entry is written once the shortcut is made: a launch
  // cut off between the two would leave an entry that no longer counts as
  // changed, and a desktop without the shortcut for good.
  const MiniAppMisc::UninstallEntry entry = MiniAppMisc::ReadRegInfo();
  if (!MiniAppMisc::IsShortcutValid() && entry.Changed()) MiniAppMisc::CreateShortcut();
  MiniAppMisc::UpdateRegInfo(entry);

  DataReporter::Instance()->Initialize();
  DataReporter::Instance()->ReportOnEntry();

  if (miniAppId.empty()) {
    LOG_TRACE(L"Pennant", L"wWinMain", L"ParseCmdLine failed");
    DataReporter::Instance()->ReportResult(L"minappidEmpty");
    return 0;
  }

  wchar_t title[100] = {};
  wchar_t windowClass[100] = {};
  LoadStringW(hInstance, IDS_APP_TITLE, title, 100);
  LoadStringW(hInstance, IDC_PENNANT, windowClass, 100);
  MyRegisterClass(hInstance, windowClass);
  if (!InitInstance(hInstance, nCmdShow, windowClass, title)) {
    WdReportMgr::CReportManager::Instance()->Uninit();
    Sleep(kExitDelayMs);
    return 0;
  }

  HACCEL accelerators = LoadAcceleratorsW(hInstance, MAKEINTRESOURCEW(IDC_PENNANT));
  // The loop also ends on -1, a failed GetMessageW: waiting on would spin
  // on the same failure. Either way the process's exit code is 0; the quit
  // message's wParam is 0 too (PostQuitMessage(0)), but after a failure msg
  // holds whatever message came before it.
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  WdReportMgr::CReportManager::Instance()->Uninit();
  Sleep(kExitDelayMs);
  return 0;
}
