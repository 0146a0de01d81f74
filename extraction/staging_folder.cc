#include "extraction/staging_folder.h"

#include <windows.h>

#include <cwchar>

#include "platform/scoped_handle.h"

namespace extraction {
namespace {

constexpr wchar_t kMarker[] = L".~pnz";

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

bool OwnerIsGone(DWORD processId, unsigned long long started) {
  if (processId == GetCurrentProcessId())
    return StartedAnotherTime(StartTime(GetCurrentProcess()), started);
  // PROCESS_QUERY_LIMITED_INFORMATION (Vista on) opens other users'
  // processes too. XP refuses it (ERROR_ACCESS_DENIED): there every owner
  // would count as running and its folder be kept, but XP is refused before
  // any extraction, so the sweep never runs there.
  platform::ScopedHandleObject process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
  // No such process. Any other refusal (access denied) means it runs.
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  if (WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return true;
  // The id was given again to a later process.
  return StartedAnotherTime(StartTime(process.Get()), started);
}

// "<pid>.<start>.<n>" after the marker, all hexadecimal.
bool ParseOwner(const wchar_t* text, DWORD* processId, unsigned long long* started) {
  wchar_t* end = nullptr;
  unsigned long id = wcstoul(text, &end, 16);
  if (end == text || *end != L'.') return false;
  const wchar_t* next = end + 1;
  unsigned long long start = wcstoull(next, &end, 16);
  if (end == next || *end != L'.') return false;
  *processId = static_cast<DWORD>(id);
  *started = start;
  return true;
}

}  // namespace

std::wstring LongPath(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {};
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
  if (length == 0 || length >= full.size()) return {};
  full.resize(length);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.compare(0, 2, L"\\\\") == 0 && full.compare(0, 4, L"\\\\.\\") != 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return {};
}

std::wstring NewStagingFolder(const std::wstring& root) {
  const std::wstring longRoot = LongPath(root);
  if (longRoot.empty()) return {};
  static volatile LONG folders = 0;
  wchar_t owner[64];
  swprintf(owner, 64, L"%lx.%llx.%lx", GetCurrentProcessId(), StartTime(GetCurrentProcess()),
           static_cast<unsigned long>(InterlockedIncrement(&folders)));
  return longRoot + kMarker + owner;
}

void RemoveAbandonedStaging(Files& files, const std::wstring& root) {
  const std::wstring longRoot = LongPath(root);
  const size_t slash = longRoot.find_last_of(L'\\');
  if (longRoot.empty() || slash == std::wstring::npos) return;
  const std::wstring parent = longRoot.substr(0, slash + 1);
  const std::wstring prefix = longRoot.substr(slash + 1) + kMarker;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((parent + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    DWORD processId;
    unsigned long long started;
    // The search also matches short names: the long one must carry the marker.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        _wcsnicmp(found.cFileName, prefix.c_str(), prefix.size()) != 0 ||
        !ParseOwner(found.cFileName + prefix.size(), &processId, &started))
      continue;
    if (OwnerIsGone(processId, started)) RemoveTree(files, parent + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void RemoveTree(Files& files, const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    files.Delete(path);
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        RemoveTree(files, path + L'\\' + name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  files.RemoveFolder(path);
}

}  // namespace extraction
