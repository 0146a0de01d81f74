// A library named iphlpapi.dll planted in the launcher's folder, as a file
// downloaded beside it could be: it records that it was loaded
// (planted.jsonl) and hands out no table.
#include <windows.h>

#include <string>

#include "sandbox/common/sandbox_world.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    sandbox::AppendRecord(L"planted.jsonl", "{\"library\": \"iphlpapi.dll\", \"atMs\": " +
                                                std::to_string(sandbox::ClockMs()) + "}");
  return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI AllocateAndGetTcpExTableFromStack(void**, BOOL,
                                                                                 HANDLE, DWORD,
                                                                                 DWORD) {
  return ERROR_NOT_SUPPORTED;
}
