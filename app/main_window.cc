#include "app/main_window.h"

#include "browser/launch_ids.h"
#include "app/prompt_box.h"
#include "browser/loomcore_webview_manager.h"
#include "browser/shell_window_delegate_view.h"
#include "environment/discovery.h"
#include "environment/launch_context.h"
#include "platform/log_helper.h"
#include "report/data_reporter.h"
#include "resources/resource.h"

int g_nLoginRetry = 1;

namespace {

HINSTANCE g_hInst = nullptr;

const wchar_t kSource[] = L"Pennant";
const wchar_t kInitInstance[] = L"InitInstance";
const wchar_t kWndProc[] = L"WndProc";

// The counter starts at 1, so ticks 1 to 7 check the login and tick 8 gives up, about 7 x 5 = 35 s
// after tick 1.
constexpr int kMaxLoginChecks = 7;
constexpr UINT kLoginPollMs = 5000;
constexpr UINT kAllTimeoutMs = 120000;
constexpr UINT kForegroundMs = 800;
constexpr UINT kQuitAfterForegroundMs = 5000;
constexpr DWORD kUpgradeWaitMs = 2000;

const wchar_t kXpText[] = L"暂不支持Windows XP及更老的系统";
const wchar_t kInstallText[] = L"使用Parley小游戏需要先安装Parley，是否现在安装？";
const wchar_t kUpgradeText[] =
    L"已为你自动升级Parley，请勿关闭                                   \n升级后即可畅玩小游戏";
const wchar_t kLoginText[] = L"使用Parley小游戏需要先登录Parley，是否拉起Parley登陆？";

skein::LoomCoreWebviewManager* Manager() { return skein::LoomCoreWebviewManager::GetInstance(); }
DataReporter* Reporter() { return DataReporter::Instance(); }

// The events that carry an answer (install prompt, upgrade started).
void SendAnswer(int32_t kind, int32_t accepted) {
  Reporter()->event.kind = kind;
  Reporter()->event.accepted = accepted;
  Reporter()->Send();
}

void GiveUpOnLogin(HWND window) {
  LOG_TRACE(kSource, kWndProc, L"LaunchParleyFailed retry time:%d", g_nLoginRetry);
  Reporter()->ReportResult(L"LaunchParleyFailed");
  PostMessageW(window, WM_CLOSE, 0, 0);
}

void OnLoginRetry(HWND window) {
  KillTimer(window, TIMER_ID_LOGIN_RETRY);
  int check = g_nLoginRetry++;
  if (check > kMaxLoginChecks) {
    GiveUpOnLogin(window);
    return;
  }
  if (Manager()->isParleyLogin()) {
    if (Manager()->Initialize(g_hInst)) {
      CreateShellView(window);  // a view that fails is ended by the overall time-out
    } else {
      LOG_TRACE(kSource, kWndProc, L"LoomCoreWebviewManager::Initialize failed");
      Reporter()->ReportResult(L"LoomInitFailed");
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return;
  }
  LOG_TRACE(kSource, kWndProc, L"check parley login retry time:%d", g_nLoginRetry);
  // A poll that cannot be armed ends the polling as the last one does.
  if (!SetTimer(window, TIMER_ID_LOGIN_RETRY, kLoginPollMs, nullptr)) GiveUpOnLogin(window);
}

void BringPromptForward(HWND window) {
  // Runs once: setting a timer again under the same id restarts its count, so a repeat every 800
  // ms would keep pushing the 5000 ms quit timer back and the quit would never come.
  KillTimer(window, TIMER_ID_FOREGROUND);
  BringWindowToTop(g_hPromptWnd);
  ShowWindow(g_hPromptWnd, SW_SHOWNORMAL);
  SetForegroundWindow(g_hPromptWnd);
  SetTimer(window, TIMER_ID_QUIT, kQuitAfterForegroundMs, nullptr);
}

LRESULT OnTimer(HWND window, UINT_PTR id) {
  switch (id) {
    case TIMER_ID_QUIT:
      LOG_TRACE(kSource, kWndProc, L"ontimer quit");
      KillTimer(window, TIMER_ID_QUIT);
      PostMessageW(window, WM_CLOSE, 0, 0);
      break;
    case TIMER_ID_LOGIN_RETRY:
      OnLoginRetry(window);
      break;
    case TIMER_ID_ALL_TIMEOUT:
      Reporter()->ReportResult(L"ALLTimeout");
      PostMessageW(window, WM_CLOSE, 0, 0);
      break;
    case TIMER_ID_FOREGROUND:
      BringPromptForward(window);
      break;
  }
  return 0;
}

}  // namespace

ATOM MyRegisterClass(HINSTANCE instance, const wchar_t* className) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WndProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PENNANT));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = MAKEINTRESOURCEW(IDC_PENNANT);
  windowClass.lpszClassName = className;
  windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
  // Zero on failure. wWinMain ignores it, and the failure then appears as a null window in
  // InitInstance.
  return RegisterClassExW(&windowClass);
}

BOOL InitInstance(HINSTANCE instance, int nCmdShow, const wchar_t* className,
                  const wchar_t* title) {
  g_hInst = instance;
  HWND window = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
  if (!window) {
    LOG_TRACE(kSource, kInitInstance, L"hWnd is null");
    return FALSE;
  }
  ShowWindow(window, MiniAppMisc::ShowUi() ? nCmdShow : SW_HIDE);
  UpdateWindow(window);
  Manager()->SetMainWindow(window);

  if (MiniAppMisc::isXP()) {
    Reporter()->ReportResult(L"NotSupportXP");
    LOG_TRACE(kSource, kInitInstance, L"windows version before vista");
    BringWindowToTop(window);
    MessageBoxW(window, kXpText, kPromptCaption, MB_OK);
    return FALSE;
  }

  const DWORD packedVersion = MiniAppMisc::GetParleyPackedVersion();
  // Version 0 leads to the install prompt but passes this test too, so OldParleyVer is reported in
  // both cases; the test for 0 must therefore come before the upgrade branch. A version equal to
  // the minimum counts as old.
  if (packedVersion <= MinParleyPackedVersion) Reporter()->ReportResult(L"OldParleyVer");
  if (packedVersion == 0) {
    const int answer = ShowPromptBox(window, kInstallText);
    SendAnswer(3, answer == IDOK ? 1 : 0);
    if (answer == IDOK) Manager()->downloadParley();
    return FALSE;
  }
  if (packedVersion <= MinParleyPackedVersion) {
    Manager()->downloadParley();
    Sleep(kUpgradeWaitMs);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    // The box's own modal loop runs the main window's timers: they bring it
    // forward and, 5 s later, close the launcher, which ends the box too.
    SetTimer(window, TIMER_ID_FOREGROUND, kForegroundMs, nullptr);
    SendAnswer(6, 0);
    // Blocks until the box ends, so the timer has to be set before it. The answer is unused: the
    // launch ends either way.
    ShowPromptBox(window, kUpgradeText);
    return FALSE;
  }

  if (Manager()->isParleyLogin()) {
    if (!Manager()->Initialize(instance)) {
      LOG_TRACE(kSource, kInitInstance, L"LoomCoreWebviewManager::Initialize failed");
      Reporter()->ReportResult(L"LoomInitFailed");
      return FALSE;
    }
    // No message loop runs after a FALSE, so the 120 s timer could not end a failed view here as
    // it does for OnLoginRetry.
    if (CreateShellView(window)) return TRUE;
    // The launch ends here: the core stops before its library goes with the process.
    Manager()->UninitCef();
    return FALSE;
  }

  // Anything but OK, such as Escape or a box that failed with 0, counts as a refusal.
  if (ShowPromptBox(window, kLoginText) == IDOK) {
    Reporter()->ReportLoginAnswer(1);
    // A nonzero result sends wWinMain into the message loop, where TIMER_ID_LOGIN_RETRY drives
    // OnLoginRetry.
    return Manager()->waitParleyLogin();
  }
  Reporter()->ReportLoginAnswer(0);
  Reporter()->ReportResult(L"parleyNotLogin");
  return FALSE;
}

int CreateShellView(HWND window) {
  // The overall time-out bounds everything after it: without it, no view.
  // The launch ends (after login polling nothing else would end it).
  if (!SetTimer(window, TIMER_ID_ALL_TIMEOUT, kAllTimeoutMs, nullptr)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  g_pSkeinDelegateView = new skein::ShellWindowDelegateView(
      skein::LaunchUrl(MiniAppMisc::GetMiniAppId()), window);
  return g_pSkeinDelegateView->InitializeShellWindow();
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
      // Not passed on: the window stays, the process ends with the loop.
      Manager()->UninitCef();
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      // The empty pair marks the window as painted; without it Windows would keep sending
      // WM_PAINT.
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDM_ABOUT:
          DialogBoxParamW(g_hInst, MAKEINTRESOURCEW(IDD_ABOUTBOX), window, AboutDlgProc, 0);
          return 0;
        case IDM_EXIT:
          // Sends WM_DESTROY at once and no WM_CLOSE, so the shutdown above has to answer both
          // messages.
          DestroyWindow(window);
          return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_TIMER:
      return OnTimer(window, wParam);
    case WM_CLICKMINIAPP_TRIGGER:
      if (g_pSkeinDelegateView) {
        g_pSkeinDelegateView->SetSignUpdateComplete();
      } else {
        LOG_TRACE(kSource, kWndProc,
                  L"WM_CLICKMINIAPP_TRIGGER g_pSkeinDelegateView is NULL will quit app");
        PostMessageW(window, WM_CLOSE, 0, 0);
      }
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
