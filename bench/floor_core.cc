/*
 * Drives an already loaded bridge through one whole life of the browser core on the calling
 * thread, while a helper thread opens the URL and later ends the message loop. RunTheCore checks
 * the bridge, starts the core, makes a browser, attaches a FloorView and pumps messages. The core
 * must be running before the browser is made, and it is stopped only after the loop has ended.
 */
#include "bench/floor_core.h"

#include "bench/bare_floor.h"
#include "browser/loom_bridge.h"

namespace {

// The callbacks the core is handed; none does anything but the view's
// creation, which opens the URL a second later from a thread of its own.
class FloorCore final : public KcCefGlobalCallBack {
 public:
  bool OnContextInitialized(void*) override { return true; }
  void OnConsoleMessage(void*, const char*, const char*, int) override {}
};

class FloorView final : public KcCefCallBackBase {
 public:
  FloorView(BrowserBase* browser, std::wstring url, DWORD stayMs)
      : browser_(browser), url_(std::move(url)), stayMs_(stayMs), thread_(GetCurrentThreadId()) {}

  void OnAfterCreated() override {
    HANDLE opener = CreateThread(nullptr, 0, &FloorView::OpenUrlLater, this, 0, nullptr);
    // Closing the handle only gives up this reference; the thread runs on.
    if (opener) CloseHandle(opener);
  }
  bool OnBeforePopup(void*, const wchar_t*) override { return false; }
  bool OnLoadStart(void*, const wchar_t*) override { return false; }
  void OnLoadEnd(void*, const wchar_t*) override {}
  void OnLoadError(void*, const wchar_t*, int) override {}
  void OnTitleChange(void*, const wchar_t*) override {}
  void OnAddressChange(void*, const wchar_t*) override {}
  void OnStatusMessage(void*, const wchar_t*) override {}
  void OnLoadingStateChange(void*, int) override {}
  bool OnKeyEvent(void*, int, int, int) override { return false; }
  bool DoClose(void*) override { return false; }
  void OnBeforeClose(void*) override {}
  bool OnContextMenu(void*, void*) override { return false; }

 private:
  // Both waits happen here so that the message loop keeps turning. With stayMs 5000, the quit is
  // posted about six seconds after creation, plus the time OpenUrl takes.
  static DWORD WINAPI OpenUrlLater(void* context) {
    auto* view = static_cast<FloorView*>(context);
    Sleep(1000);
    view->browser_->OpenUrl(view->url_.c_str());
    Sleep(view->stayMs_);
    // WM_QUIT makes GetMessageW return 0 in RunTheCore. The constructor recorded the thread id, so
    // the view must be built on the thread that pumps.
    PostThreadMessageW(view->thread_, WM_QUIT, 0, 0);
    return 0;
  }

  BrowserBase* const browser_;
  const std::wstring url_;
  const DWORD stayMs_;
  const DWORD thread_;
};

}  // namespace

bool RunTheCore(HINSTANCE instance, HWND window, const std::wstring& folder,
                const std::wstring& url, DWORD stayMs) {
  // GetModuleHandleW adds no reference, so there is no FreeLibrary to match it.
  HMODULE bridge = GetModuleHandleW(L"LoomBridge.dll");
  if (!bridge || url.empty()) return false;
  auto version = Export<Func_getBridgeVersion_t>(bridge, "Func_getBridgeVersion");
  auto setGlobalCallBack = Export<Func_setGlobalCallBack_t>(bridge, "Func_setGlobalCallBack");
  auto initCef = Export<Func_initCef_t>(bridge, "Func_initCef");
  auto createBrowser = Export<Func_createBrowser_t>(bridge, "Func_createBrowser");
  auto uninitCef = Export<Func_uninitCef_t>(bridge, "Func_uninitCef");
  if (!version || !setGlobalCallBack || !initCef || !createBrowser || !uninitCef ||
      version() != kLoomBridgeVersion)
    return false;
  // Static, so the pointer given to the bridge stays valid after this function returns.
  static FloorCore core;
  setGlobalCallBack(&core);
  // The names are joined without a separator, so folder must end in a backslash.
  const std::wstring resources = folder + L"cefresources\\";
  const std::wstring logFile = folder + L"cef.log";
  const int started =
      initCef(instance, kLoomLocale, resources.c_str(), L"", logFile.c_str(), 0, kLoomUserAgent);
  if (started != -1) return false;
  BrowserBase* browser = createBrowser(window, 0);
  if (browser) {
    FloorView view(browser, url, stayMs);
    browser->SetCallBack(&view);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }
  // Runs even when no browser was made, because the core has started by then.
  uninitCef();
  return browser != nullptr;
}
