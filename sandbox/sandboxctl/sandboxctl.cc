// The runner's hands inside the world's prefix.
//   sandboxctl run          starts the launcher named in world.ini [launch] with
//                           its exact command line, waits up to the limit, and
//                           writes records\result.json.
//   sandboxctl start EXE    starts a program of the world and returns at once.
//   sandboxctl hold-mutex N holds the named mutex (another launcher running)
//                           until it is killed; writes records\mutex-held.
#include <windows.h>

#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"

namespace {

struct Launched {
  HANDLE process = nullptr;
  DWORD processId = 0;
  LONGLONG startTicks = 0;
  LONGLONG endTicks = 0;
  bool timedOut = false;
  DWORD exitCode = 0;
};

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

bool Start(const std::wstring& exe, const std::wstring& arguments, Launched& launched) {
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  std::wstring folder = exe.substr(0, exe.rfind(L'\\') + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  launched.startTicks = Now();
  if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process))
    return false;
  CloseHandle(process.hThread);
  launched.process = process.hProcess;
  launched.processId = process.dwProcessId;
  return true;
}

// Waits for every launcher until the common deadline; ends those still running then.
void WaitAll(std::vector<Launched>& all, LONGLONG deadline, LONGLONG frequency) {
  for (Launched& launched : all) {
    LONGLONG left = (deadline - Now()) * 1000 / frequency;
    DWORD waitMs = left > 0 ? static_cast<DWORD>(left) : 0;
    launched.timedOut = WaitForSingleObject(launched.process, waitMs) == WAIT_TIMEOUT;
    if (launched.timedOut) {
      TerminateProcess(launched.process, 0xFFFF);
      WaitForSingleObject(launched.process, 5000);
    }
    GetExitCodeProcess(launched.process, &launched.exitCode);
    // The wait above returns late for all but the first; the exit time is the process's own.
    FILETIME created, exited, kernel, user;
    launched.endTicks = Now();
    if (GetProcessTimes(launched.process, &created, &exited, &kernel, &user)) {
      ULARGE_INTEGER c{{created.dwLowDateTime, created.dwHighDateTime}};
      ULARGE_INTEGER e{{exited.dwLowDateTime, exited.dwHighDateTime}};
      if (e.QuadPart > c.QuadPart)
        launched.endTicks = launched.startTicks +
                            static_cast<LONGLONG>((e.QuadPart - c.QuadPart) / 10000) * frequency / 1000;
    }
    CloseHandle(launched.process);
  }
}

std::string Describe(const Launched& launched, LONGLONG origin, LONGLONG frequency) {
  auto ms = [&](LONGLONG ticks) { return std::to_string((ticks - origin) * 1000 / frequency); };
  return "{\"processId\": " + std::to_string(launched.processId) +
         ", \"exitCode\": " + std::to_string(launched.exitCode) + ", \"elapsedMs\": " +
         std::to_string((launched.endTicks - launched.startTicks) * 1000 / frequency) +
         ", \"timedOut\": " + (launched.timedOut ? "true" : "false") + ", \"startMs\": " +
         ms(launched.startTicks) + ", \"endMs\": " + ms(launched.endTicks) + "}";
}

int RunLauncher() {
  std::wstring exe = sandbox::WorldValue(L"launch", L"exe");
  DWORD limitMs = static_cast<DWORD>(_wtoi(sandbox::WorldValue(L"launch", L"limitMs",
                                                               L"180000").c_str()));
  int companions = _wtoi(sandbox::WorldValue(L"launch", L"companions", L"0").c_str());
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);

  // The launcher under test first, then the other launchers at once.
  std::vector<Launched> all(1 + static_cast<size_t>(companions));
  LONGLONG origin = Now();
  for (size_t i = 0; i < all.size(); ++i) {
    std::wstring key = i == 0 ? L"arguments" : L"arguments" + std::to_wstring(i);
    if (!Start(exe, sandbox::WorldValue(L"launch", key.c_str()), all[i])) {
      sandbox::AppendRecord(L"result.json", "{\"error\": \"CreateProcess failed: " +
                                                std::to_string(GetLastError()) + "\"}");
      return 1;
    }
  }
  WaitAll(all, origin + static_cast<LONGLONG>(limitMs) * frequency.QuadPart / 1000,
          frequency.QuadPart);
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

int HoldMutex(const wchar_t* name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (!mutex) return 1;
  sandbox::AppendRecord(L"mutex-held", "1");
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && wcscmp(argv[1], L"run") == 0) return RunLauncher();
  if (argc >= 3 && wcscmp(argv[1], L"hold-mutex") == 0) return HoldMutex(argv[2]);
  if (argc >= 3 && wcscmp(argv[1], L"start") == 0) return StartProgram(argv[2]);
  return 2;
}
