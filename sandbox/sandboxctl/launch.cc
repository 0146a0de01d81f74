// The launch and its wait: the launcher started with its exact command line
// (with the fault injector added to its imports when the world has one),
// its memory read while it runs, its result written; a world's program started.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <sddl.h>
#include <psapi.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"
#include "sandbox/sandboxctl/add_import.h"
#include "sandbox/sandboxctl/sandboxctl.h"

namespace sandboxctl {
namespace {

struct Launched {
  HANDLE process = nullptr;
  DWORD processId = 0;
  LONGLONG startTicks = 0;
  long long startAtMs = 0;
  LONGLONG endTicks = 0;
  bool timedOut = false;
  bool killed = false;
  DWORD exitCode = 0;
  bool ended = false;
  // Read from the live process; a launcher that ended before the first
  // reading has no figure (null), never 0.
  bool memoryMeasured = false;
  SIZE_T peakWorkingSet = 0;
  SIZE_T peakCommit = 0;
};

// How often the live launchers' memory counters are read.
constexpr DWORD kSampleMs = 10;

void SampleMemory(Launched& launched) {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (!GetProcessMemoryInfo(launched.process, &memory, sizeof memory) ||
      (memory.PeakWorkingSetSize == 0 && memory.PeakPagefileUsage == 0))
    return;
  launched.memoryMeasured = true;
  if (memory.PeakWorkingSetSize > launched.peakWorkingSet)
    launched.peakWorkingSet = memory.PeakWorkingSetSize;
  if (memory.PeakPagefileUsage > launched.peakCommit) launched.peakCommit = memory.PeakPagefileUsage;
}

std::string MemoryFigure(const Launched& launched, SIZE_T bytes) {
  return launched.memoryMeasured ? std::to_string(bytes) : "null";
}

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The world's fault injector ([faults] library), added to the launcher's
// imports before it runs; its plan and record go to it in its environment.
// Empty, or why it could not be added.
std::string AddFaultInjector(HANDLE process, const std::wstring& exe) {
  const std::string library = sandbox::ToUtf8(sandbox::WorldValue(L"faults", L"library"));
  return sandbox::AddImport(process, exe, library.c_str(), "Attach");
}

bool WithFaults() { return !sandbox::WorldValue(L"faults", L"library").empty(); }

constexpr int kStartAttempts = 3;
constexpr DWORD kStartRetryMs = 300;

// With injectFaults, the fault injector goes into the process, with the
// world's plan under planKey ("plan" for the launcher, "planN" for its Nth
// companion).
bool Start(const std::wstring& exe, const std::wstring& arguments, Launched& launched,
           bool injectFaults = false, const std::wstring& planKey = L"plan") {
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  std::wstring folder = exe.substr(0, exe.rfind(L'\\') + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  launched.startTicks = Now();
  launched.startAtMs = sandbox::ClockMs();
  if (injectFaults) {
    SetEnvironmentVariableW(L"SANDBOX_FAULTS",
                            sandbox::WorldValue(L"faults", planKey.c_str()).c_str());
    SetEnvironmentVariableW(L"SANDBOX_FAULTS_RECORD",
                            (sandbox::RecordsFolder() + L"faults.jsonl").c_str());
  }
  // Wine refuses a start now and then for a moment (seen: error 1359 while
  // five started at once): tried twice more, each refusal recorded. Only
  // the start is tried again, never anything the launcher does.
  BOOL started = FALSE;
  for (int attempt = 1; attempt <= kStartAttempts && !started; ++attempt) {
    if (attempt > 1) Sleep(kStartRetryMs);
    started = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                             injectFaults ? CREATE_SUSPENDED : 0, nullptr, folder.c_str(), &startup,
                             &process);
    if (!started) {
      const DWORD error = GetLastError();
      sandbox::AppendRecord(L"start-refusals.jsonl",
                            "{\"program\": " + sandbox::Json(exe) + ", \"attempt\": " +
                                std::to_string(attempt) + ", \"error\": " + std::to_string(error) +
                                ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
      SetLastError(error);
    }
  }
  if (injectFaults) {
    SetEnvironmentVariableW(L"SANDBOX_FAULTS", nullptr);
    SetEnvironmentVariableW(L"SANDBOX_FAULTS_RECORD", nullptr);
  }
  if (!started) return false;
  if (injectFaults) {
    const std::string failed = AddFaultInjector(process.hProcess, exe);
    if (!failed.empty()) {
      sandbox::AppendRecord(L"faults-error.txt", failed);
      TerminateProcess(process.hProcess, 0xFA17);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return false;
    }
    ResumeThread(process.hThread);
  }
  CloseHandle(process.hThread);
  launched.process = process.hProcess;
  launched.processId = process.dwProcessId;
  return true;
}

// Whether a path below folder matches the pattern's elements from `element` on.
bool PathMatches(const std::wstring& folder, const std::vector<std::wstring>& elements,
                 size_t element) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + elements[element]).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool matched = false;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    matched = element + 1 == elements.size() ||
              ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
               PathMatches(folder + name + L"\\", elements, element + 1));
  } while (!matched && FindNextFileW(search, &found));
  FindClose(search);
  return matched;
}

std::vector<std::wstring> PatternElements(const std::wstring& pattern) {
  std::vector<std::wstring> elements;
  std::wstringstream stream(pattern);
  std::wstring element;
  while (std::getline(stream, element, L'\\'))
    if (!element.empty()) elements.push_back(element);
  return elements;
}

// Waits for every launcher until the common deadline, reading the memory of
// those still alive as it goes; ends those still running then. The first
// launcher is killed as soon as a path matches killWhen (below its folder).
void WaitAll(std::vector<Launched>& all, LONGLONG deadline, LONGLONG frequency,
             const std::wstring& folder, const std::vector<std::wstring>& killWhen) {
  for (;;) {
    std::vector<HANDLE> alive;
    if (!killWhen.empty() && !all[0].ended && !all[0].killed && PathMatches(folder, killWhen, 0)) {
      TerminateProcess(all[0].process, 0xDEAD);
      WaitForSingleObject(all[0].process, 5000);
      all[0].killed = true;
    }
    for (Launched& launched : all) {
      if (launched.ended) continue;
      SampleMemory(launched);
      if (WaitForSingleObject(launched.process, 0) == WAIT_OBJECT_0)
        launched.ended = true;
      else
        alive.push_back(launched.process);
    }
    if (alive.empty() || Now() >= deadline) break;
    // Any one ending wakes the loop; at most 64 handles are waited on, the rest are polled.
    WaitForMultipleObjects(static_cast<DWORD>(alive.size() < 64 ? alive.size() : 64), alive.data(),
                           FALSE, kSampleMs);
  }
  for (Launched& launched : all) {
    launched.timedOut = !launched.ended;
    if (launched.timedOut) {
      TerminateProcess(launched.process, 0xFFFF);
      WaitForSingleObject(launched.process, 5000);
    }
    GetExitCodeProcess(launched.process, &launched.exitCode);
    // The wait above returns late for all but the first; the exit time is the
    // process's own. It is a system time: its age now, on the system clock,
    // is taken from the monotonic now. (Anchored at the process's creation
    // time instead, the span from CreateProcess to the creation the system
    // records, long under emulation, was lost.)
    launched.endTicks = Now();
    FILETIME created, exited, kernel, user, wallNow;
    if (GetProcessTimes(launched.process, &created, &exited, &kernel, &user)) {
      GetSystemTimeAsFileTime(&wallNow);
      ULARGE_INTEGER e{{exited.dwLowDateTime, exited.dwHighDateTime}};
      ULARGE_INTEGER n{{wallNow.dwLowDateTime, wallNow.dwHighDateTime}};
      if (e.QuadPart != 0 && n.QuadPart >= e.QuadPart) {
        const LONGLONG age = static_cast<LONGLONG>((n.QuadPart - e.QuadPart) / 10000) * frequency / 1000;
        launched.endTicks = std::max(launched.startTicks, launched.endTicks - age);
      }
    }
    CloseHandle(launched.process);
  }
}

std::string Describe(const Launched& launched, LONGLONG origin, LONGLONG frequency) {
  auto ms = [&](LONGLONG ticks) { return std::to_string((ticks - origin) * 1000 / frequency); };
  return "{\"processId\": " + std::to_string(launched.processId) + ", \"startAtMs\": " +
         std::to_string(launched.startAtMs) +
         ", \"exitCode\": " + std::to_string(launched.exitCode) + ", \"elapsedMs\": " +
         std::to_string((launched.endTicks - launched.startTicks) * 1000 / frequency) +
         ", \"timedOut\": " + (launched.timedOut ? "true" : "false") +
         ", \"killed\": " + (launched.killed ? "true" : "false") + ", \"startMs\": " +
         ms(launched.startTicks) + ", \"endMs\": " + ms(launched.endTicks) +
         ", \"peakWorkingSetBytes\": " + MemoryFigure(launched, launched.peakWorkingSet) +
         ", \"peakCommitBytes\": " + MemoryFigure(launched, launched.peakCommit) + "}";
}

}  // namespace

int RunLauncher(const std::wstring& killWhen) {
  std::wstring exe = sandbox::WorldValue(L"launch", L"exe");
  DWORD limitMs = static_cast<DWORD>(_wtoi(sandbox::WorldValue(L"launch", L"limitMs",
                                                               L"180000").c_str()));
  int companions = _wtoi(sandbox::WorldValue(L"launch", L"companions", L"0").c_str());
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // That this helper ran at all, should it end without a result.
  sandbox::AppendRecord(L"run-started.jsonl",
                        "{\"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");

  // The events of the world's schedules, held until every launcher has
  // ended: a launcher's signal lives on after its own handle is closed.
  std::vector<HANDLE> events;
  const std::wstring names = sandbox::WorldValue(L"faults", L"events");
  for (size_t start = 0; start < names.size();) {
    size_t bar = names.find(L'|', start);
    if (bar == std::wstring::npos) bar = names.size();
    const std::wstring name = L"PennantSchedule." + names.substr(start, bar - start);
    if (HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str())) events.push_back(event);
    start = bar + 1;
  }
  // The launcher under test first, then the other launchers at once.
  std::vector<Launched> all(1 + static_cast<size_t>(companions));
  LONGLONG origin = Now();
  for (size_t i = 0; i < all.size(); ++i) {
    std::wstring key = i == 0 ? L"arguments" : L"arguments" + std::to_wstring(i);
    // Each launcher of the world traced, with its own plan.
    const std::wstring planKey = i == 0 ? L"plan" : L"plan" + std::to_wstring(i);
    if (!Start(exe, sandbox::WorldValue(L"launch", key.c_str()), all[i], WithFaults(), planKey)) {
      const DWORD error = GetLastError();
      const std::string why = sandbox::ReadRecord(L"faults-error.txt");
      // The failing step and its Win32 error, for the runner and the test's message.
      sandbox::AppendRecord(
          L"result.json",
          why.empty() ? "{\"error\": \"CreateProcess failed: " + std::to_string(error) +
                            "\", \"step\": \"CreateProcess\", \"win32Error\": " +
                            std::to_string(error) + "}"
                      : "{\"error\": " + sandbox::Json("the fault injector: " + why.substr(0, why.find('\n'))) +
                            ", \"step\": \"AddImport\", \"win32Error\": " +
                            std::to_string(error) + "}");
      return 1;
    }
  }
  WaitAll(all, origin + static_cast<LONGLONG>(limitMs) * frequency.QuadPart / 1000,
          frequency.QuadPart, exe.substr(0, exe.rfind(L'\\') + 1), PatternElements(killWhen));
  for (HANDLE event : events) CloseHandle(event);
  sandbox::AppendRecord(L"result.json", Describe(all[0], origin, frequency.QuadPart));
  for (size_t i = 1; i < all.size(); ++i)
    sandbox::AppendRecord(L"companions.jsonl", Describe(all[i], origin, frequency.QuadPart));
  return 0;
}

int StartProgram(const std::wstring& exe) {
  // Tells the stand-in that the world started it, not the launcher.
  SetEnvironmentVariableW(L"SANDBOX_STARTED_BY_WORLD", L"1");
  Launched launched;
  if (!Start(exe, L"", launched)) return 1;
  CloseHandle(launched.process);
  return 0;
}

}  // namespace sandboxctl
