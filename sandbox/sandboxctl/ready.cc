// The world checked before the launch: the display, the prompt answerer,
// Parley's endpoint in the table the launcher will read.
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
#include "sandbox/sandboxctl/sandboxctl.h"

namespace sandboxctl {
namespace {

// The display takes a top-level window and shows it.
bool DisplayUp(std::string* reason) {
  HWND window = CreateWindowExW(0, L"STATIC", L"ready", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                nullptr, nullptr, nullptr, nullptr);
  bool up = window && IsWindowVisible(window);
  HDC dc = window ? GetDC(window) : nullptr;
  up = up && dc;
  if (dc) ReleaseDC(window, dc);
  if (window) DestroyWindow(window);
  if (!up) *reason = "the display shows no window";
  return up;
}

bool IsLiveProcess(DWORD processId, const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry))
    found = entry.th32ProcessID == processId && lstrcmpiW(entry.szExeFile, name) == 0;
  CloseHandle(snapshot);
  return found;
}

// The logged-in Parley is alive, and its endpoint is in the table that the
// launcher's iphlpapi hands out (read through a copy of the same library).
bool EndpointInTable(const wchar_t* tableLibrary, std::string* reason) {
  std::istringstream published(sandbox::ReadRecord(L"endpoints.txt"));
  DWORD processId = 0, port = 0;
  if (!(published >> processId >> port)) {
    *reason = "the running Parley published no endpoint";
    return false;
  }
  if (!IsLiveProcess(processId, L"parley.exe")) {
    *reason = "the Parley that published its endpoint is not running";
    return false;
  }
  HMODULE library = LoadLibraryW(tableLibrary);
  if (!library) {
    *reason = "the world's iphlpapi does not load: " + std::to_string(GetLastError());
    return false;
  }
  using ExTable = DWORD(WINAPI*)(void**, BOOL, HANDLE, DWORD, DWORD);
  using Table2 = DWORD(WINAPI*)(void**, HANDLE, BOOL);
  auto ex = reinterpret_cast<ExTable>(
      reinterpret_cast<void*>(GetProcAddress(library, "AllocateAndGetTcpExTableFromStack")));
  auto table2 = reinterpret_cast<Table2>(
      reinterpret_cast<void*>(GetProcAddress(library, "InternalGetTcpTable2")));
  void* table = nullptr;
  DWORD rowSize = 0, status = ERROR_NOT_SUPPORTED;
  if (ex) {
    status = ex(&table, TRUE, GetProcessHeap(), 0, AF_INET);
    rowSize = 24;
  } else if (table2) {
    status = table2(&table, GetProcessHeap(), TRUE);
    rowSize = 28;
  }
  bool found = false;
  if (status == NO_ERROR && table) {
    const auto* bytes = static_cast<const uint8_t*>(table);
    DWORD rows = 0;
    memcpy(&rows, bytes, 4);
    for (DWORD i = 0; i < rows && !found; ++i) {
      DWORD owner = 0, localPort = 0;
      memcpy(&localPort, bytes + 4 + i * rowSize + 8, 4);
      memcpy(&owner, bytes + 4 + i * rowSize + 20, 4);
      found = owner == processId && ntohs(static_cast<u_short>(localPort)) == port;
    }
    HeapFree(GetProcessHeap(), 0, table);
  }
  FreeLibrary(library);
  if (!found)
    *reason = "Parley's endpoint is not in the table (status " + std::to_string(status) + ")";
  return found;
}

}  // namespace

// Whether the world is the one asked for, before the launcher starts: the
// display is up and, with "table=DLL", a logged-in Parley's endpoint is in the
// table of that copy of the world's iphlpapi. Written to ready.json.
bool CheckReady(int argc, wchar_t** argv) {
  std::string reason;
  bool ready = DisplayUp(&reason);
  for (int i = 0; ready && i < argc; ++i) {
    std::wstring check = argv[i];
    if (check.rfind(L"table=", 0) == 0) ready = EndpointInTable(check.c_str() + 6, &reason);
  }
  sandbox::AppendRecord(L"ready.json", ready ? "{\"ready\": true}"
                                             : "{\"ready\": false, \"reason\": " +
                                                   sandbox::Json(reason) + "}");
  return ready;
}

}  // namespace sandboxctl
