// The one owner of the browser core, and of Pennant's dealings with Parley
// itself: whether it is logged in, starting it, asking for its download.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "browser/loom_bridge.h"
#include "platform/singleton.h"

namespace skein {

class LoomCoreWebviewManager : public KcCefGlobalCallBack,
                               public WdUtils::CSingleton<LoomCoreWebviewManager> {
 public:
  LoomCoreWebviewManager(const LoomCoreWebviewManager&) = delete;
  LoomCoreWebviewManager& operator=(const LoomCoreWebviewManager&) = delete;

  // Stored right after the main window exists, before anything else runs.
  void SetMainWindow(HWND window) { m_mainWnd = window; }

  // Makes sure the core's files are in the launcher's folder, unpacks its
  // resources, loads the bridge and starts the core. True once started.
  bool Initialize(HINSTANCE instance);
  bool IsInitialized() const { return m_bInitialized; }
  // Stops the core once, if it was started.
  void UninitCef();
  BrowserBase* CreateBrowser(HWND parent);

  // KcCefGlobalCallBack
  bool OnContextInitialized(void* context) override;
  void OnConsoleMessage(void* browser, const char* text, const char* source, int line) override;

  // Parley's main program runs from its folder with a local IPv4 endpoint on
  // the any-address or loopback, and its mini-app program runs too.
  bool isParleyLogin();
  // Starts Parley (through Explorer when there is one) and arms the login poll.
  bool waitParleyLogin();
  // Asks the host suite's software manager to download Parley.
  bool downloadParley();

 private:
  friend class WdUtils::CSingleton<LoomCoreWebviewManager>;
  LoomCoreWebviewManager();
  ~LoomCoreWebviewManager();

  bool CopyMissingComponents(const std::wstring& launcherFolder, const std::wstring& parleyFolder);

  bool m_bInitialized = false;
  Func_initCef_t Func_initCef = nullptr;
  Func_uninitCef_t Func_uninitCef = nullptr;
  Func_createBrowser_t Func_createBrowser = nullptr;
  Func_getBridgeVersion_t Func_getBridgeVersion = nullptr;
  Func_setGlobalCallBack_t Func_setGlobalCallBack = nullptr;
  HMODULE m_bridgeModule = nullptr;
  HWND m_mainWnd = nullptr;
  std::vector<std::wstring> m_componentList;
};

// Whether a console text is the launch page's sign signal: the text found,
// ignoring case, inside the word "hashInBase64". An empty text is no signal.
bool IsSignUpdateText(const char* text);

// The Parley operations above with their folders given (each ends in a backslash).
bool IsParleyLoggedIn(const std::wstring& parleyFolder);
bool StartParleyForLogin(const std::wstring& parleyFolder, HWND mainWindow);
bool AskSoftwareManagerForParley(const std::wstring& suiteFolder);
// Starts parley through explorer, or directly when explorer is missing.
bool StartParley(const std::wstring& parley, const std::wstring& explorer, HWND mainWindow);

}  // namespace skein
