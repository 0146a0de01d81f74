// Stand-in for the host suite's log library: formats every record with its
// format and argument list and appends it to the sandbox's log.txt, one
// tab-separated line per record. In the world's "faulting" mode Write raises
// an access violation, as a broken library would.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/wd_log_ex.h"
#include "sandbox/common/sandbox_world.h"

namespace {

const char* LevelName(int level) {
  static const char* const kNames[] = {"DISABLE", "FATAL", "ERROR", "WARN",
                                       "INFO",    "TRACE", "DEBUG"};
  return (level >= 0 && level <= 6) ? kNames[level] : "UNKNOWN";
}

std::string Escape(std::string text) {
  // Keep one record per line.
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

class StandInLog : public IWdLogEx {
 public:
  StandInLog() { faulting_ = sandbox::WorldValue(L"hostSuite", L"logLibrary") == L"faulting"; }

  void __stdcall Entry0() override {}
  void __stdcall Entry1() override {}
  void __stdcall Entry2() override {}
  int32_t __stdcall Attach(const wchar_t*, const wchar_t*) override { return 1; }
  void __stdcall Entry4() override {}
  void __stdcall Entry5() override {}
  void __stdcall Entry6() override {}
  int32_t __stdcall IsLevelEnabled(int32_t level) override { return level > 0 && level <= 6; }

  int32_t __stdcall Write(const LogRecord* record) override {
    if (faulting_) {
      // A real access violation: the compiler cannot see that this is null.
      volatile uintptr_t address = 0x10;
      *reinterpret_cast<volatile int*>(address) = 1;
    }
    std::string message;
    va_list arguments;
    va_copy(arguments, record->arguments);
    if (record->wideFormat) {
      wchar_t buffer[8192];
      int n = _vsnwprintf(buffer, 8191, record->wideFormat, arguments);
      buffer[n < 0 ? 8191 : n] = L'\0';
      message = sandbox::ToUtf8(buffer);
    } else if (record->narrowFormat) {
      char buffer[8192];
      int n = _vsnprintf(buffer, 8191, record->narrowFormat, arguments);
      buffer[n < 0 ? 8191 : n] = '\0';
      message = buffer;
    }
    va_end(arguments);

    std::string line = std::string(LevelName(record->level)) + "\t" +
                       sandbox::ToUtf8(record->file ? record->file : L"") + "\t" +
                       std::to_string(record->line) + "\t" +
                       sandbox::ToUtf8(record->function ? record->function : L"") + "\t" +
                       Escape(message);
    sandbox::AppendRecord(L"log.txt", line);
    // The same line with its time, for checks of when things happened.
    sandbox::AppendRecord(L"log.jsonl", "{\"level\": \"" + std::string(LevelName(record->level)) +
                                            "\", \"function\": " +
                                            sandbox::Json(record->function ? record->function : L"") +
                                            ", \"message\": " + sandbox::Json(message) +
                                            ", \"atMs\": " + std::to_string(sandbox::UnixMs()) + "}");
    return 1;
  }

 private:
  bool faulting_ = false;
};

}  // namespace

extern "C" __declspec(dllexport) IWdLogEx* GetWdLogEx() {
  static StandInLog log;
  return &log;
}
