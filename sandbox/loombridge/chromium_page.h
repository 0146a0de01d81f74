// The bridge's browser backed by a real Chromium that the runner started:
// one page target with a 500 x 500 viewport, driven over DevTools. Load ends
// (each frame with its own URL, never the blank page a target starts with or
// a browser error page), load errors and console messages go to the sink;
// mouse events go to the page at the same client point.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "sandbox/loombridge/devtools_connection.h"

class PageSink {
 public:
  // All three are called on the connection's reader thread.
  virtual void LoadEnd(const std::wstring& url) = 0;
  virtual void LoadError(const std::wstring& url, int code) = 0;
  virtual void Console(const std::string& text) = 0;

 protected:
  ~PageSink() = default;
};

class ChromiumPage {
 public:
  ChromiumPage();
  ~ChromiumPage();

  // The browser endpoint at 127.0.0.1:port and path; false, and why, when it
  // does not answer in time.
  bool Connect(int port, const std::string& path, std::string* failure);
  // A new page target, attached, with page and console events on and the
  // viewport set to 500 x 500.
  bool OpenTarget(std::string* failure);
  void SetSink(PageSink* sink) { sink_ = sink; }
  void Navigate(const std::wstring& url);
  // type: "mousePressed", "mouseReleased" or "mouseMoved"; button: "left",
  // "middle", "right" or "none".
  void Mouse(const char* type, int x, int y, const char* button, int buttons);
  // The page as it is now, to page.png in the records folder.
  void Screenshot();
  void Close();

  // The net error code for a navigation's error text ("net::ERR_...").
  static int NetErrorCode(const std::string& errorText);

 private:
  static void OnMessage(void* context, const json::Value& message);
  static void OnLost(void* context);
  void Handle(const json::Value& message);
  void ReportLoadError(int code);

  DevToolsConnection connection_;
  PageSink* sink_ = nullptr;
  std::string targetId_;
  std::string sessionId_;
  CRITICAL_SECTION lock_;  // everything below
  std::map<std::string, std::string> frames_;  // frame id -> its URL since the navigation
  std::string mainFrameId_;
  std::wstring url_;
  bool navigating_ = false;
  bool mainLoaded_ = false;
  bool failed_ = false;
  int navigateId_ = 0;
  int screenshotId_ = 0;
};
