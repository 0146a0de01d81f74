// Front end of the host suite's log library. The launcher never formats log
// text itself: each line goes to the library as a record with the raw argument
// list, and the library decides whether and how to write it.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

#include "platform/create_once.h"
#include "platform/kept_last_error.h"
#include "platform/seh_guard.h"
#include "platform/wd_log_ex.h"

class LogClient {
 public:
  // The process-wide client, made on first use from any thread. Inline: every
  // log line asks for it, and once made it is one load.
  static LogClient* Instance() {
    if (LogClient* made = platform::MadeAlready<LogClient>(&state_)) return made;
    return MakeInstance();
  }

  // Used by Instance(); tests build clients around their own log objects.
  LogClient(IWdLogEx* log, const wchar_t* moduleName, const wchar_t* libraryFolder);
  LogClient(const LogClient&) = delete;
  LogClient& operator=(const LogClient&) = delete;

  // Asks the library under the fault guard; a fault turns the client off.
  // Inline: with the level off, this is all a log line costs. The caller's
  // last error stays as it was: a line's arguments may log it.
  int IsLevelEnabled(int level) {
    IWdLogEx* log = live_;
    if (!log) return 0;
    platform::KeptLastError kept;
    LevelCall call{log, level, 0};
    if (!guard_.Call(&LogClient::CallIsLevelEnabled, &call)) {
      TurnOff();
      return 0;
    }
    return call.result;
  }
  int Write(volatile long* siteTag, int level, int reserved, const wchar_t* file, int line,
            const wchar_t* function, const wchar_t* format, ...);
  int Write(volatile long* siteTag, int level, int reserved, const wchar_t* file, int line,
            const wchar_t* function, const char* format, ...);
  int WriteV(volatile long* siteTag, int level, int reserved, const wchar_t* file, int line,
             const wchar_t* function, const wchar_t* wideFormat, const char* narrowFormat,
             va_list arguments);

  // Turned off by a fault of the library's (a client without one is not).
  bool disabled() const { return log_ && !live_; }
  const wchar_t* libraryFolder() const { return libraryFolder_; }

 private:
  struct LevelCall {
    IWdLogEx* log;
    int level;
    int result;
  };
  static void CallIsLevelEnabled(void* context);
  static LogClient* MakeInstance();
  static LogClient* Create();
  static void* volatile state_;
  static int OnFault(DWORD code, void* client);
  void TurnOff() { live_ = nullptr; }

  // Every call into the library goes through this guard; a fault it handles
  // turns the client off.
  platform::FaultFilter guard_{&LogClient::OnFault, this};
  IWdLogEx* log_ = nullptr;
  // The library while it is to be asked; null without one and once turned
  // off: the one field a line with its level off reads.
  IWdLogEx* volatile live_ = nullptr;
  wchar_t moduleName_[32] = {};
  wchar_t libraryFolder_[MAX_PATH] = {};
};

namespace logging {

// The library's path in a folder: empty when the folder is empty or too long.
bool BuildLibraryPath(const wchar_t* folder, wchar_t (&path)[MAX_PATH]);

// Loads "WdLogEx.dll" from the folder and asks it for its log object; a library
// that gives none is unloaded again.
IWdLogEx* LoadLogObject(const wchar_t* folder);

// First the folder given (the program's own), then the one named by the
// registry location; folder ends up holding the folder last tried.
IWdLogEx* SearchLogObject(wchar_t (&folder)[MAX_PATH], const wchar_t* installDirLocation);

// Reads a string value given as one text "ROOT\key\value name" (roots:
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE) into buffer; the buffer is untouched
// on failure.
bool ReadInstallFolder(const wchar_t* location, wchar_t (&buffer)[MAX_PATH]);

// Whether a fault inside the library is passed on to the process's crash
// handling (true) or swallowed (false), from "LastException.dat" in the
// folder: at most one fault per 12 hours, across runs, is passed on.
bool PassFaultOn(const wchar_t* libraryFolder, int64_t nowSeconds);

// Seconds since 1970-01-01 UTC.
int64_t UnixTimeNow();

}  // namespace logging
