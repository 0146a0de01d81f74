// The one browser view: loads the mini app's launch page inside the main
// window and, once the page has loaded and signalled, presses its Parley app
// button with one click into its render window.
#pragma once

#include <windows.h>

#include <string>

#include "browser/loom_bridge.h"

namespace skein {

class ShellWindowDelegateView : public KcCefCallBackBase {
 public:
  // browserFactory makes the browser inside a parent window (the bridge's
  // Func_createBrowser through the manager, unless a test gives its own).
  using BrowserFactory = BrowserBase* (*)(HWND parent);

  ShellWindowDelegateView(const std::wstring& url, HWND parent,
                          BrowserFactory browserFactory = nullptr);

  int InitializeShellWindow();
  int SetSignUpdateComplete();
  int LoadUrl();
  int TriggerClickMiniApp();

  // KcCefCallBackBase
  void OnAfterCreated() override;
  bool OnBeforePopup(void* browser, const wchar_t* url) override;
  bool OnLoadStart(void* browser, const wchar_t* url) override;
  void OnLoadEnd(void* browser, const wchar_t* url) override;
  void OnLoadError(void* browser, const wchar_t* url, int errorCode) override;
  void OnTitleChange(void*, const wchar_t*) override {}
  void OnAddressChange(void*, const wchar_t*) override {}
  void OnStatusMessage(void*, const wchar_t*) override {}
  void OnLoadingStateChange(void*, int) override {}
  bool OnKeyEvent(void*, int, int, int) override { return false; }
  bool DoClose(void*) override { return true; }
  void OnBeforeClose(void*) override {}
  bool OnContextMenu(void*, void*) override { return false; }

  bool clicked() const { return m_bIsClick != 0; }
  bool loadEnded() const { return m_bisLoadEnd != 0; }

 private:
  static DWORD WINAPI LoadUrlThread(void* view);

  BrowserBase* browser_base_ = nullptr;
  std::wstring url_;
  HWND m_parentWnd;
  LONG m_bIsClick = 0;
  LONG m_bisLoadEnd = 0;
  LONG m_bSignUpdateComplete = 0;
  BrowserFactory browserFactory_;
};

// The click for one window: a left click at client point (150, 150) when the
// window is a page's render window ("Chrome_WidgetWin_0"). Always goes on.
BOOL CALLBACK ClickParleyAppButton(HWND window, LPARAM unused);

// The launch page of a mini app.
std::wstring LaunchUrl(const std::wstring& miniAppId);

}  // namespace skein

// The one view; null until the main window has made it.
extern skein::ShellWindowDelegateView* g_pSkeinDelegateView;
