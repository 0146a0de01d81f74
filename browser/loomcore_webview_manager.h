// The one owner of the browser core, and of Pennant's dealings with Parley
// itself: whether it is logged in, starting it, asking for its download.
#pragma once

#include <windows.h>

#include <string>

#include "platform/singleton.h"

namespace skein {

class LoomCoreWebviewManager : public WdUtils::CSingleton<LoomCoreWebviewManager> {
 public:
  LoomCoreWebviewManager(const LoomCoreWebviewManager&) = delete;
  LoomCoreWebviewManager& operator=(const LoomCoreWebviewManager&) = delete;

  // Stored right after the main window exists, before anything else runs.
  void SetMainWindow(HWND window) { m_mainWnd = window; }
  HWND GetMainWindow() const { return m_mainWnd; }

  // Parley's main program runs from its folder with a local IPv4 endpoint on
  // the any-address or loopback, and its mini-app program runs too.
  bool isParleyLogin();
  // Starts Parley (through Explorer when there is one) and arms the login poll.
  bool waitParleyLogin();
  // Asks the host suite's software manager to download Parley.
  bool downloadParley();

 private:
  friend class WdUtils::CSingleton<LoomCoreWebviewManager>;
  LoomCoreWebviewManager() = default;

  HWND m_mainWnd = nullptr;
};

// The operations above with their folders given (each ends in a backslash).
bool IsParleyLoggedIn(const std::wstring& parleyFolder);
bool StartParleyForLogin(const std::wstring& parleyFolder, HWND mainWindow);
bool AskSoftwareManagerForParley(const std::wstring& suiteFolder);
// Starts parley through explorer, or directly when explorer is missing.
bool StartParley(const std::wstring& parley, const std::wstring& explorer, HWND mainWindow);

}  // namespace skein
