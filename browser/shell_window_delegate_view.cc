#include "browser/shell_window_delegate_view.h"

#include "browser/launch_ids.h"
#include "browser/loomcore_webview_manager.h"
#include "platform/log_helper.h"
#include "platform/utils.h"
#include "report/data_reporter.h"

#ifndef PENNANT_LAUNCH_HOST
#error "PENNANT_LAUNCH_HOST names the launch page's host"
#endif

skein::ShellWindowDelegateView* g_pSkeinDelegateView = nullptr;

namespace skein {

namespace {

const wchar_t kSource[] = L"shell_window_delegate_view";
constexpr DWORD kLoadDelayMs = 1000;
constexpr UINT kQuitAfterLoadEndMs = 10000;
constexpr UINT kQuitAfterClickMs = 3000;
constexpr int kClickX = 150;
constexpr int kClickY = 150;
constexpr int kBrowserSize = 500;

#define PENNANT_WIDEN2(x) L##x
#define PENNANT_WIDEN(x) PENNANT_WIDEN2(x)

BrowserBase* BridgeBrowser(HWND parent) {
  return LoomCoreWebviewManager::GetInstance()->CreateBrowser(parent);
}

}  // namespace

std::wstring LaunchUrl(const std::wstring& miniAppId) {
  return std::wstring(L"https://") + PENNANT_WIDEN(PENNANT_LAUNCH_HOST) +
         L"/soft/launchMiniGame.html?mid=" + miniAppId;
}

ShellWindowDelegateView::ShellWindowDelegateView(const std::wstring& url, HWND parent,
                                                 BrowserFactory browserFactory)
    : url_(url), m_parentWnd(parent), browserFactory_(browserFactory ? browserFactory : BridgeBrowser) {}

int ShellWindowDelegateView::InitializeShellWindow() {
  const wchar_t kFunction[] = L"skein::ShellWindowDelegateView::InitializeShellWindow";
  if (!m_parentWnd) {
    LOG_TRACE(kSource, kFunction, L"InitializeShellWindow m_parentWnd == nullptr");
    return 0;
  }
  browser_base_ = browserFactory_(m_parentWnd);
  if (!browser_base_) {
    LOG_TRACE(kSource, kFunction,
              L"InitializeShellWindow browser_base_ == nullptr func_create_browser failed");
    return 0;
  }
  browser_base_->SetCallBack(this);
  return 1;
}

void ShellWindowDelegateView::OnAfterCreated() {
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::OnAfterCreated", L"will call async load url");
  m_bisLoadEnd = 0;
  // Detached: the view outlives the thread, which touches only the URL and the browser.
  HANDLE thread = CreateThread(nullptr, 0, &ShellWindowDelegateView::LoadUrlThread, this, 0, nullptr);
  if (thread) CloseHandle(thread);
}

DWORD WINAPI ShellWindowDelegateView::LoadUrlThread(void* view) {
  return static_cast<DWORD>(static_cast<ShellWindowDelegateView*>(view)->LoadUrl());
}

int ShellWindowDelegateView::LoadUrl() {
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::LoadUrl", L"%s", url_.c_str());
  Sleep(kLoadDelayMs);
  browser_base_->OpenUrl(url_.c_str());
  SetWindowPos(browser_base_->GetWindowHandle(), nullptr, 0, 0, kBrowserSize, kBrowserSize,
               SWP_NOZORDER | SWP_ASYNCWINDOWPOS);
  return 1;
}

bool ShellWindowDelegateView::OnBeforePopup(void*, const wchar_t* url) {
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::OnBeforePopup", L"%s", url ? url : L"");
  return true;
}

bool ShellWindowDelegateView::OnLoadStart(void*, const wchar_t* url) {
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::OnLoadStart", L"%s", url ? url : L"");
  return false;
}

void ShellWindowDelegateView::OnLoadEnd(void*, const wchar_t* url) {
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::OnLoadEnd", L"%s", url ? url : L"");
  if (url && url_ == url) {
    m_bisLoadEnd = 1;
    TriggerClickMiniApp();
  }
  SetTimer(m_parentWnd, TIMER_ID_QUIT, kQuitAfterLoadEndMs, nullptr);
}

void ShellWindowDelegateView::OnLoadError(void*, const wchar_t* url, int errorCode) {
  std::wstring text;
  FormatString(text, L"url=%s, errorcode=%d", url ? url : L"", errorCode);
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::OnLoadError", L"%s", text.c_str());
  DataReporter::Instance()->ReportResult(L"OnLoadError");
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::QuitApp", L"quit app");
  PostMessageW(m_parentWnd, WM_CLOSE, 0, 0);
}

int ShellWindowDelegateView::SetSignUpdateComplete() {
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::SetSignUpdateComplete",
            L"SetSignUpdateComplete");
  m_bSignUpdateComplete = 1;
  TriggerClickMiniApp();
  return 1;
}

int ShellWindowDelegateView::TriggerClickMiniApp() {
  LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::TriggerClickMiniApp",
            L"TriggerClickMiniApp m_bIsClick=%d m_bisLoadEnd=%d", static_cast<int>(m_bIsClick),
            static_cast<int>(m_bisLoadEnd));
  if (m_bIsClick == 0 && m_bisLoadEnd == 1 && m_bSignUpdateComplete == 1) {
    // Without a browser window EnumChildWindows would walk every top-level
    // window on the desktop and click other programs' windows.
    const HWND browserWindow = browser_base_->GetWindowHandle();
    if (browserWindow && IsWindow(browserWindow))
      EnumChildWindows(browserWindow, ClickParleyAppButton, 0);
    else
      LOG_TRACE(kSource, L"skein::ShellWindowDelegateView::TriggerClickMiniApp",
                L"no browser window, nothing to click");
    m_bIsClick = 1;
    SetTimer(m_parentWnd, TIMER_ID_QUIT, kQuitAfterClickMs, nullptr);
  }
  return 1;
}

BOOL CALLBACK ClickParleyAppButton(HWND window, LPARAM) {
  wchar_t className[MAX_PATH] = {};
  GetClassNameW(window, className, MAX_PATH);
  if (lstrcmpiW(className, L"Chrome_WidgetWin_0") == 0) {
    LOG_TRACE(kSource, L"skein::ClickParleyAppButton", L"Found Chrome_WidgetWin_0 and send click msg");
    const LPARAM point = MAKELPARAM(kClickX, kClickY);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, point);
    PostMessageW(window, WM_LBUTTONUP, 0, point);
    DataReporter::Instance()->event.kind = 2;
    DataReporter::Instance()->Send();
  }
  return TRUE;
}

}  // namespace skein
