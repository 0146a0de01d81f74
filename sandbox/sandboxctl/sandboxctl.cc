// The runner's hands inside the world's prefix.
//   sandboxctl run          starts the launcher named in world.ini [launch] with
//                           its exact command line, waits up to the limit, and
//                           writes records\result.json.
//   sandboxctl hold-mutex N holds the named mutex (another launcher running)
//                           until it is killed; writes records\mutex-held.
#include <windows.h>

#include <string>

#include "sandbox/common/sandbox_world.h"

namespace {

int RunLauncher() {
  std::wstring exe = sandbox::WorldValue(L"launch", L"exe");
  std::wstring arguments = sandbox::WorldValue(L"launch", L"arguments");
  DWORD limitMs = static_cast<DWORD>(_wtoi(sandbox::WorldValue(L"launch", L"limitMs",
                                                               L"180000").c_str()));
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;

  std::wstring folder = exe.substr(0, exe.rfind(L'\\') + 1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    sandbox::AppendRecord(L"result.json", "{\"error\": \"CreateProcess failed: " +
                                              std::to_string(GetLastError()) + "\"}");
    return 1;
  }
  CloseHandle(process.hThread);
  bool timedOut = WaitForSingleObject(process.hProcess, limitMs) == WAIT_TIMEOUT;
  if (timedOut) {
    TerminateProcess(process.hProcess, 0xFFFF);
    WaitForSingleObject(process.hProcess, 5000);
  }
  QueryPerformanceCounter(&end);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  long long elapsedMs = (end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
  sandbox::AppendRecord(L"result.json",
                        "{\"exitCode\": " + std::to_string(exitCode) + ", \"elapsedMs\": " +
                            std::to_string(elapsedMs) + ", \"timedOut\": " +
                            (timedOut ? "true" : "false") + "}");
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
  return 2;
}
