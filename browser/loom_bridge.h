// LoomBridge.dll, the closed bridge to the browser core: its five exports, the
// browser object it hands out, and the two callback interfaces that Pennant
// implements for it. Slot order is the library's and must not change.
#pragma once

#include <windows.h>

// The bridge's browser object; only slots 1, 4 and 6 are used.
class BrowserBase;

// What the core tells the launcher about the page's own events.
class KcCefCallBackBase {
 public:
  virtual void OnAfterCreated() = 0;                                            // 0
  virtual bool OnBeforePopup(void* browser, const wchar_t* url) = 0;            // 1
  virtual bool OnLoadStart(void* browser, const wchar_t* url) = 0;              // 2
  virtual void OnLoadEnd(void* browser, const wchar_t* url) = 0;                // 3
  virtual void OnLoadError(void* browser, const wchar_t* url, int errorCode) = 0;  // 4
  virtual void OnTitleChange(void* browser, const wchar_t* title) = 0;          // 5
  virtual void OnAddressChange(void* browser, const wchar_t* url) = 0;          // 6
  virtual void OnStatusMessage(void* browser, const wchar_t* text) = 0;         // 7
  virtual void OnLoadingStateChange(void* browser, int loading) = 0;            // 8
  virtual bool OnKeyEvent(void* browser, int type, int key, int modifiers) = 0;  // 9
  virtual bool DoClose(void* browser) = 0;                                      // 10
  virtual void OnBeforeClose(void* browser) = 0;                                // 11
  virtual bool OnContextMenu(void* browser, void* menu) = 0;                    // 12
  virtual ~KcCefCallBackBase() = default;                                       // 13
};

// What the core tells the launcher about the core as a whole.
class KcCefGlobalCallBack {
 public:
  virtual bool OnContextInitialized(void* context) = 0;  // 0
  // The console text is narrow and zero-terminated; it may arrive on a thread of the core's own.
  virtual void OnConsoleMessage(void* browser, const char* text, const char* source,
                                int line) = 0;  // 1
};

class BrowserBase {
 public:
  virtual void Reserved0() = 0;                                // 0
  virtual void SetCallBack(KcCefCallBackBase* callback) = 0;   // 1
  virtual void Reserved2() = 0;                                // 2
  virtual void Reserved3() = 0;                                // 3
  virtual void OpenUrl(const wchar_t* url) = 0;                // 4
  virtual void Reserved5() = 0;                                // 5
  virtual HWND GetWindowHandle() = 0;                          // 6
};

// The exports, looked up by name.
extern "C" {
typedef int (*Func_getBridgeVersion_t)();
typedef void (*Func_setGlobalCallBack_t)(KcCefGlobalCallBack* callback);
// Answers -1 on success.
typedef int (*Func_initCef_t)(HINSTANCE instance, const char* locale, const wchar_t* resources,
                              const wchar_t* reserved, const wchar_t* logFile, int flags,
                              const wchar_t* userAgent);
typedef BrowserBase* (*Func_createBrowser_t)(HWND parent, int flags);
typedef void (*Func_uninitCef_t)();
}

// The bridge version this launcher speaks.
constexpr int kLoomBridgeVersion = 26;

// What this launcher tells the core at its start.
constexpr char kLoomLocale[] = "cn-ZH";
constexpr wchar_t kLoomUserAgent[] =
    L"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    L"Chrome/53.0.2875.116 Safari/537.36 Chatterbox/6.5.2.501 NetType/WIFI WindowsParley";
