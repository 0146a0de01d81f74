// The host suite's log library as its callers see it, declared from the
// library's description for the doubles that stand in for it (the sandbox's
// WdLogEx.dll and the unit tests' log fixtures), never from the launcher's
// header: the record, its fields in this order, and the object's entries.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace log_library {

struct Record {
  uint32_t size;
  volatile long* siteTag;
  int32_t level;
  int32_t reserved;
  const wchar_t* module;
  const wchar_t* file;
  int32_t line;
  const wchar_t* function;
  const wchar_t* wideFormat;  // one of the two formats is set
  const char* narrowFormat;
  va_list arguments;
};
#if defined(__i386__)
static_assert(sizeof(Record) == 44, "44 bytes on 32-bit Windows");
#endif

// Nine standard-call entries, each taking the object first.
constexpr int kAttachEntry = 3;
constexpr int kIsLevelEnabledEntry = 7;
constexpr int kWriteEntry = 8;
constexpr int kEntries = 9;

}  // namespace log_library
