#include "platform/owner_mark.h"

#include <cwchar>

#include "platform/scoped_handle.h"

namespace platform {
namespace {

unsigned long long ToNumber(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// When a process started; 0 when that cannot be read.
unsigned long long StartTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  return GetProcessTimes(process, &created, &exited, &kernel, &user) ? ToNumber(created) : 0;
}

// Another process holds the id now: both start times are known and differ.
// A start time that cannot be read (0) proves nothing, so the owner is kept.
bool StartedAnotherTime(unsigned long long now, unsigned long long started) {
  return now != 0 && started != 0 && now != started;
}

// A mark at the start of text; *end just past it. False when there is none.
bool ParseOwnerMark(const wchar_t* text, DWORD* processId, unsigned long long* started,
                    const wchar_t** end) {
  wchar_t* after = nullptr;
  const unsigned long id = wcstoul(text, &after, 16);
  if (after == text || *after != L'.') return false;
  const wchar_t* next = after + 1;
  const unsigned long long start = wcstoull(next, &after, 16);
  if (after == next) return false;
  *processId = static_cast<DWORD>(id);
  *started = start;
  *end = after;
  return true;
}

// True only when the process that made the mark has ended (or its id now
// belongs to a process started at another time). A process that cannot be
// asked counts as running.
bool OwnerIsGone(DWORD processId, unsigned long long started) {
  if (processId == GetCurrentProcessId())
    return StartedAnotherTime(StartTime(GetCurrentProcess()), started);
  // PROCESS_QUERY_LIMITED_INFORMATION (Vista on) opens other users'
  // processes too. XP refuses it (ERROR_ACCESS_DENIED): there every owner
  // would count as running and its name be kept, but XP is refused before
  // any copy or extraction, so no sweep runs there.
  platform::ScopedHandleObject process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
  // No such process. Any other refusal (access denied) means it runs.
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  if (WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return true;
  // The id was given again to a later process.
  return StartedAnotherTime(StartTime(process.Get()), started);
}

}  // namespace

std::wstring OwnerMark() {
  wchar_t mark[40];
  swprintf(mark, 40, L"%lx.%llx", GetCurrentProcessId(), StartTime(GetCurrentProcess()));
  return mark;
}

bool IsAbandoned(const wchar_t* name, const std::wstring& prefix, wchar_t terminator) {
  DWORD processId;
  unsigned long long started;
  const wchar_t* end;
  return _wcsnicmp(name, prefix.c_str(), prefix.size()) == 0 &&
         ParseOwnerMark(name + prefix.size(), &processId, &started, &end) && *end == terminator &&
         OwnerIsGone(processId, started);
}

}  // namespace platform
