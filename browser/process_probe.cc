#include "browser/process_probe.h"

#include <psapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include "browser/tcp_table.h"
#include "platform/scoped_handle.h"
#include "platform/utils.h"

namespace {

using AllocateAndGetTcpExTableFromStackFunction = DWORD(WINAPI*)(void** table, BOOL sorted,
                                                                 HANDLE heap, DWORD flags,
                                                                 DWORD family);
using InternalGetTcpTable2Function = DWORD(WINAPI*)(void** table, HANDLE heap, BOOL sorted);

constexpr DWORD kIPv4 = 2;  // AF_INET

// Full path of a process's main module; empty when it cannot be opened. The
// module path is the path the program was started by; the kernel's image path
// (junctions resolved) only where the module list cannot be read: a 64-bit
// process seen from this 32-bit program.
std::wstring MainModulePath(DWORD processId) {
  platform::ScopedHandleObject process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!process) return {};
  std::wstring path = ProcessModulePath(process.Get());
  return path.empty() ? ProcessImagePath(process.Get()) : path;
}

}  // namespace

std::vector<DWORD> FindProcessIds(const std::wstring& exeName, const std::wstring& folder) {
  std::vector<DWORD> ids;
  platform::ScopedHandleObject snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return ids;
  const std::wstring expected = folder + exeName;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    if (lstrcmpiW(entry.szExeFile, exeName.c_str()) != 0) continue;
    std::wstring path = MainModulePath(entry.th32ProcessID);
    // The expected path holds the process's; or both name one file, written
    // another way or reached through a junction (Parley moved to another drive).
    // The same-file match is a deliberate choice beyond "a process of the
    // right name running from another folder is not found": a junction, a
    // short (8.3) name or a hard link to Parley's own file is Parley's folder,
    // not another one, and the user's Parley would otherwise never be seen.
    if (!path.empty() && (StrStrIW(expected.c_str(), path.c_str()) || SameFile(expected, path)))
      ids.push_back(entry.th32ProcessID);
  }
  return ids;
}

void GetProcessLocalAddresses(DWORD processId, std::vector<std::wstring>& list) {
  list.clear();
  // Loaded for each call, and unloaded again: the system's library by its
  // name in the system folder, never a file of that name beside the launcher.
  platform::ScopedLibrary iphlpapi(platform::LoadSystemLibrary(L"iphlpapi.dll"));
  if (!iphlpapi) return;
  auto exTable = reinterpret_cast<AllocateAndGetTcpExTableFromStackFunction>(
      reinterpret_cast<void*>(GetProcAddress(iphlpapi.Get(), "AllocateAndGetTcpExTableFromStack")));
  auto table2 = reinterpret_cast<InternalGetTcpTable2Function>(
      reinterpret_cast<void*>(GetProcAddress(iphlpapi.Get(), "InternalGetTcpTable2")));

  HANDLE heap = GetProcessHeap();
  void* table = nullptr;
  if (exTable) {
    // The other export is for systems without this one, never a fallback after a failure.
    DWORD status = exTable(&table, TRUE, heap, 0, kIPv4);
    if (status == NO_ERROR && table) CollectLocalAddresses<TcpExRow>(table, processId, list);
  } else if (table2) {
    DWORD status = table2(&table, heap, TRUE);
    if (status == NO_ERROR && table) CollectLocalAddresses<TcpRow2>(table, processId, list);
  }
  if (table) HeapFree(heap, 0, table);
}
