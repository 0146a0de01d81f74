// Stand-in for the host suite's log library: formats every record with its
// format and argument list and appends it to the sandbox's log.txt, one
// tab-separated line per record. In the world's "faulting" mode Write raises
// an access violation, as a broken library would.
//
// The record and the object's entries are declared here from the library's
// description, not from the launcher's header; a record of another size, or
// a call to an entry the launcher has no business with, goes to contract.jsonl.
#include <windows.h>
#include <psapi.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sandbox/common/log_library_abi.h"
#include "sandbox/common/sandbox_world.h"
#include "sandbox/wdlogex/box_watch.h"

namespace {

using LogRecord = log_library::Record;

void Mismatch(const std::string& what) { sandbox::ContractMismatch("WdLogEx", what); }

const char* LevelName(int level) {
  static const char* const kNames[] = {"DISABLE", "FATAL", "ERROR", "WARN",
                                       "INFO",    "TRACE", "DEBUG"};
  return (level >= 0 && level <= 6) ? kNames[level] : "UNKNOWN";
}

// The process's private commit as the line is written, for the benchmark's
// memory by step.
size_t CommitNow() {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  return GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory) ? memory.PagefileUsage
                                                                            : 0;
}

std::string Escape(std::string text) {
  // Keep one record per line.
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The master name the library files a program's lines under.
constexpr wchar_t kMasterName[] = L"Global\\NatterMaster{A70D9820-8CAC-4a7d-BE89-93C635017BBC}";

// The program's file name, at most 31 characters: the module the records name.
std::wstring ModuleName() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  name = name.substr(name.find_last_of(L'\\') + 1);
  return name.substr(0, 31);
}

std::wstring WithoutLastBackslash(std::wstring folder) {
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

// The log object: nine standard-call entries taking the object first; the
// fourth is Attach, the eighth IsLevelEnabled, the ninth Write.
class StandInLog final {
 public:
  StandInLog() : module_(ModuleName()) {
    faulting_ = sandbox::WorldValue(L"hostSuite", L"logLibrary") == L"faulting";
    // The levels this library writes: names separated by commas (all by default).
    const std::wstring levels = sandbox::WorldValue(L"hostSuite", L"logLevels",
                                                    L"FATAL,ERROR,WARN,INFO,TRACE,DEBUG");
    for (int level = 1; level <= 6; ++level) {
      const std::string narrow = LevelName(level);
      const std::wstring name(narrow.begin(), narrow.end());
      wanted_[level] = (L"," + levels + L",").find(L"," + name + L",") != std::wstring::npos;
    }
  }

  virtual void __stdcall Entry0() { Mismatch("log entry 0 called"); }
  virtual void __stdcall Entry1() { Mismatch("log entry 1 called"); }
  virtual void __stdcall Entry2() { Mismatch("log entry 2 called"); }
  virtual int32_t __stdcall Attach(const wchar_t* master, const wchar_t* folder) {
    if (!master || !folder) {
      Mismatch("Attach without a master name or a folder");
      return 1;
    }
    if (attached_) Mismatch("Attach called again");
    attached_ = true;
    if (lstrcmpW(master, kMasterName) != 0)
      Mismatch("Attach with the master name " + sandbox::ToUtf8(master));
    if (lstrcmpiW(WithoutLastBackslash(folder).c_str(),
                  WithoutLastBackslash(sandbox::OwnFolder()).c_str()) != 0)
      Mismatch("Attach with " + sandbox::ToUtf8(folder) + ", not this library's folder");
    // As given: the tests pin the folder's exact form.
    sandbox::AppendRecord(L"log-attach.jsonl", "{\"master\": " + sandbox::Json(master) +
                                                   ", \"folder\": " + sandbox::Json(folder) +
                                                   ", \"atMs\": " +
                                                   std::to_string(sandbox::ClockMs()) + "}");
    // The launcher attaches from its window thread, before any box.
    box_watch::WatchThisThread();
    return 1;
  }
  virtual void __stdcall Entry4() { Mismatch("log entry 4 called"); }
  virtual void __stdcall Entry5() { Mismatch("log entry 5 called"); }
  virtual void __stdcall Entry6() { Mismatch("log entry 6 called"); }
  virtual int32_t __stdcall IsLevelEnabled(int32_t level) {
    CalledAfterItsFault("IsLevelEnabled");
    if (level < 0 || level > 6) Mismatch("IsLevelEnabled(" + std::to_string(level) + ")");
    if (!attached_) Mismatch("IsLevelEnabled before Attach");
    return level > 0 && level <= 6 && wanted_[level];
  }

  virtual int32_t __stdcall Write(const LogRecord* record) {
    CalledAfterItsFault("Write");
    if (!record || record->size != sizeof(LogRecord)) {
      Mismatch("a record of " + (record ? std::to_string(record->size) : std::string("no")) +
               " bytes, not " + std::to_string(sizeof(LogRecord)));
      return 0;
    }
    if (!record->wideFormat == !record->narrowFormat)
      Mismatch("a record with both formats or none");
    if (!attached_) Mismatch("Write before Attach");
    if (record->reserved != 0) Mismatch("a record whose reserved field is not 0");
    // ERROR lines carry their call site's own word; INFO and TRACE lines none.
    if ((record->level == 2) != (record->siteTag != nullptr))
      Mismatch(std::string("a line at ") + LevelName(record->level) +
               (record->siteTag ? " with" : " without") + " a site tag");
    if (!record->module || lstrcmpW(record->module, module_.c_str()) != 0)
      Mismatch("a record from the module " +
               sandbox::ToUtf8(record->module ? record->module : L"(none)") + ", not " +
               sandbox::ToUtf8(module_));
    if (record->level < 1 || record->level > 6 || !wanted_[record->level])
      Mismatch(std::string("a line at ") + LevelName(record->level) +
               ", a level this library does not want");
    if (faulting_) {
      faultedThread_ = GetCurrentThreadId();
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
    // The same line with its time, for checks of when things happened, and the
    // process's commit then.
    sandbox::AppendRecord(L"log.jsonl", "{\"level\": \"" + std::string(LevelName(record->level)) +
                                            "\", \"function\": " +
                                            sandbox::Json(record->function ? record->function : L"") +
                                            ", \"message\": " + sandbox::Json(message) +
                                            ", \"atMs\": " + std::to_string(sandbox::ClockMs()) +
                                            ", \"commitBytes\": " + std::to_string(CommitNow()) + "}");
    return 1;
  }

 private:
  // A library that faulted is not to be called again. Only the faulting
  // thread is held to it: a line on another thread may have asked just before.
  void CalledAfterItsFault(const char* entry) {
    if (faultedThread_ == GetCurrentThreadId())
      Mismatch(std::string(entry) + " called on the thread that saw the library fault");
  }

  const std::wstring module_;
  volatile DWORD faultedThread_ = 0;
  bool faulting_ = false;
  bool attached_ = false;
  bool wanted_[7] = {};
};

}  // namespace

extern "C" __declspec(dllexport) StandInLog* GetWdLogEx() {
  static StandInLog log;
  return &log;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
  // Freed while the process goes on: its hook must not outlive its code.
  if (reason == DLL_PROCESS_DETACH && !reserved) box_watch::Stop();
  return TRUE;
}
