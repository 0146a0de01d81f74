// Stand-in for the system's iphlpapi.dll, given to the launcher alone. Wine
// reports every TCP endpoint with owner 0 (the wineserver holds the
// sockets); this library hands out the system's table with the owners that
// Windows would report, taken from the endpoints the stand-in Parley
// publishes. Which table exports exist is the world's "tcpTable": one build
// per mode. Everything else is forwarded to the system's library (iphlpsys).
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "browser/tcp_table.h"
#include "sandbox/common/sandbox_world.h"

namespace {

using ExTableFunction = DWORD(WINAPI*)(void**, BOOL, HANDLE, DWORD, DWORD);

[[maybe_unused]] void Record(const char* call, DWORD result) {
  sandbox::AppendRecord(L"iphlpapi.jsonl", std::string("{\"call\": \"") + call +
                                               "\", \"result\": " + std::to_string(result) + "}");
}

// Port (network order, as in the rows) to owner, as the stand-in Parley published them.
std::map<uint32_t, uint32_t> PublishedOwners() {
  std::map<uint32_t, uint32_t> owners;
  std::istringstream file(sandbox::ReadRecord(L"endpoints.txt"));
  uint32_t processId, port;
  while (file >> processId >> port) owners[htons(static_cast<u_short>(port))] = processId;
  return owners;
}

// The system's table with owners filled in, on the given heap.
[[maybe_unused]] DWORD SystemTable(HANDLE heap, DWORD** table) {
  HMODULE system = LoadLibraryW(L"iphlpsys.dll");
  auto getTable = system ? reinterpret_cast<ExTableFunction>(reinterpret_cast<void*>(
                               GetProcAddress(system, "AllocateAndGetTcpExTableFromStack")))
                         : nullptr;
  if (!getTable) return ERROR_NOT_SUPPORTED;
  DWORD status = getTable(reinterpret_cast<void**>(table), TRUE, heap, 0, AF_INET);
  if (status != NO_ERROR) return status;
  std::map<uint32_t, uint32_t> owners = PublishedOwners();
  auto* rows = reinterpret_cast<TcpExRow*>(*table + 1);
  for (DWORD i = 0; i < **table; ++i) {
    auto owner = owners.find(rows[i].localPort);
    if (owner != owners.end() && rows[i].localAddress == htonl(INADDR_LOOPBACK))
      rows[i].owningProcessId = owner->second;
  }
  return NO_ERROR;
}

}  // namespace

#if defined(IPHLPAPI_EX) || defined(IPHLPAPI_EX_FAILS)
extern "C" DWORD WINAPI AllocateAndGetTcpExTableFromStack(void** table, BOOL, HANDLE heap, DWORD,
                                                         DWORD family) {
#if defined(IPHLPAPI_EX_FAILS)
  (void)table, (void)heap, (void)family;
  Record("AllocateAndGetTcpExTableFromStack", ERROR_NOT_SUPPORTED);
  return ERROR_NOT_SUPPORTED;
#else
  DWORD status = family == AF_INET ? SystemTable(heap, reinterpret_cast<DWORD**>(table))
                                   : ERROR_NOT_SUPPORTED;
  Record("AllocateAndGetTcpExTableFromStack", status);
  return status;
#endif
}
#endif

#if defined(IPHLPAPI_TABLE2) || defined(IPHLPAPI_EX_FAILS)
extern "C" DWORD WINAPI InternalGetTcpTable2(void** table, HANDLE heap, BOOL) {
  DWORD* exTable = nullptr;
  DWORD status = SystemTable(heap, &exTable);
  if (status == NO_ERROR) {
    DWORD count = exTable[0];
    auto* out = static_cast<DWORD*>(HeapAlloc(heap, 0, sizeof(DWORD) + count * sizeof(TcpRow2)));
    out[0] = count;
    auto* from = reinterpret_cast<const TcpExRow*>(exTable + 1);
    auto* to = reinterpret_cast<TcpRow2*>(out + 1);
    for (DWORD i = 0; i < count; ++i) {
      memcpy(&to[i], &from[i], sizeof(TcpExRow));
      to[i].offloadState = 1;
    }
    HeapFree(heap, 0, exTable);
    *table = out;
  }
  Record("InternalGetTcpTable2", status);
  return status;
}
#endif
