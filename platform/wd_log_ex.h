// The host suite's log library "WdLogEx.dll": the record and the object that
// its export "GetWdLogEx" returns. The layout is the library's, not ours.
#pragma once

#include <cstddef>
#include <cstdarg>
#include <cstdint>

enum LogLevel : int32_t {
  LOG_DISABLE = 0,
  LOG_FATAL = 1,
  LOG_ERROR = 2,
  LOG_WARN = 3,
  LOG_INFO = 4,
  LOG_TRACE = 5,
  LOG_DEBUG = 6,
};

// One log line as the library reads it, during the Write call only.
struct LogRecord {
  uint32_t size;
  volatile long* siteTag;
  int32_t level;
  int32_t reserved;
  const wchar_t* module;
  const wchar_t* file;
  int32_t line;
  const wchar_t* function;
  const wchar_t* wideFormat;   // exactly one of the two formats is set
  const char* narrowFormat;
  va_list arguments;           // positioned at the first argument after the format
};

#if defined(__i386__)
static_assert(sizeof(LogRecord) == 44, "the library reads a 44-byte record");
static_assert(offsetof(LogRecord, size) == 0 && offsetof(LogRecord, siteTag) == 4 &&
                  offsetof(LogRecord, level) == 8 && offsetof(LogRecord, reserved) == 12,
              "size, site tag, level and reserved word first");
static_assert(offsetof(LogRecord, module) == 16, "module pointer at byte 16");
static_assert(offsetof(LogRecord, file) == 20 && offsetof(LogRecord, line) == 24 &&
                  offsetof(LogRecord, function) == 28,
              "file, line and function at bytes 20, 24 and 28");
static_assert(offsetof(LogRecord, wideFormat) == 32, "wide format at byte 32");
static_assert(offsetof(LogRecord, narrowFormat) == 36, "narrow format at byte 36");
static_assert(offsetof(LogRecord, arguments) == 40, "argument list at byte 40");
#endif

// The log object. Standard-call entries taking the object first, like COM; only
// Attach, IsLevelEnabled and Write are used by the launcher.
struct IWdLogEx {
  virtual void __stdcall Entry0() = 0;
  virtual void __stdcall Entry1() = 0;
  virtual void __stdcall Entry2() = 0;
  virtual int32_t __stdcall Attach(const wchar_t* masterName, const wchar_t* libraryFolder) = 0;
  virtual void __stdcall Entry4() = 0;
  virtual void __stdcall Entry5() = 0;
  virtual void __stdcall Entry6() = 0;
  virtual int32_t __stdcall IsLevelEnabled(int32_t level) = 0;
  virtual int32_t __stdcall Write(const LogRecord* record) = 0;
};

typedef IWdLogEx* (*GetWdLogExFunction)();

// The suite's shared log master that every client attaches to.
constexpr wchar_t kLogMasterName[] =
    L"Global\\NatterMaster{A70D9820-8CAC-4a7d-BE89-93C635017BBC}";
