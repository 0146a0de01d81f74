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

  // The process-wide client's answer for a level: what every log line asks
  // first. Inline, and with the library live one load before the guarded
  // call: with the level off, this is all a line costs.
  static int LevelEnabled(int level) {
    LogClient* client = __atomic_load_n(&asked_, __ATOMIC_ACQUIRE);
    if (__builtin_expect(client != nullptr, 1)) return client->Ask(level);
    return Instance()->IsLevelEnabled(level);  // before the first line, or off
  }

  // Asks the library under the fault guard; a fault turns the client off.
  int IsLevelEnabled(int level) {
    return live_ ? Ask(level) : 0;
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
  // One question per level, the library its context: a line builds nothing.
  template <int kLevel>
  static int CallIsLevelEnabled(void* log) {
    return static_cast<IWdLogEx*>(log)->IsLevelEnabled(kLevel);
  }
  static constexpr SehGuardedFunction kLevelQuestions[] = {
      CallIsLevelEnabled<LOG_DISABLE>, CallIsLevelEnabled<LOG_FATAL>, CallIsLevelEnabled<LOG_ERROR>,
      CallIsLevelEnabled<LOG_WARN>,    CallIsLevelEnabled<LOG_INFO>,  CallIsLevelEnabled<LOG_TRACE>,
      CallIsLevelEnabled<LOG_DEBUG>};
  // The caller's last error stays as it was: a line's arguments may log it.
  // A level the library does not have is off.
  int Ask(int level) {
    if (level < LOG_DISABLE || level > LOG_DEBUG) return 0;
    platform::KeptLastError kept;
    uint64_t answer = guard_.Ask(kLevelQuestions[level], log_);
    // The level off, the usual answer, is one test of one half. A fault of
    // code 0 answers the same, and OnFault has turned the client off.
    if (__builtin_expect(static_cast<uint32_t>(answer) == 0, 1)) return 0;
    return Answered(answer);
  }
  // Any other answer: the level on, or a fault (OnFault turned the client off).
  int Answered(uint64_t answer);
  static LogClient* MakeInstance();
  static LogClient* Create();
  static void* volatile state_;
  // The process-wide client while its library is live: null before it is
  // made and once it is off.
  static LogClient* asked_;
  static int OnFault(DWORD code, void* client);
  void TurnOff();

  // Every call into the library goes through this guard; a fault it handles
  // turns the client off.
  platform::FaultFilter guard_{&LogClient::OnFault, this};
  IWdLogEx* log_ = nullptr;
  // The library while it is to be asked; null without one and once turned off.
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
// The same, with the program's path given (an empty library folder means the
// program's folder): what the process's own module gives the one above.
bool PassFaultOn(const wchar_t* libraryFolder, const wchar_t* programPath, int64_t nowSeconds);

// Seconds since 1970-01-01 UTC.
int64_t UnixTimeNow();

}  // namespace logging
