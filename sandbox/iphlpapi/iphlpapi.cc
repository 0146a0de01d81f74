// Stand-in for the system's iphlpapi.dll, given to the launcher alone. The
// TCP table it hands out is the one the world describes, never the system's:
// Wine reports every endpoint with owner 0 (the wineserver holds the
// sockets), and its table comes from a service of the prefix that a fresh
// prefix starts on demand and may not have ready. The rows are the
// endpoints that the stand-in Parley published (its pid, a listening port on
// 127.0.0.1), or, when the world gives "tcpRows", exactly those rows with
// their owners. Which table exports exist is the world's "tcpTable": one
// library per mode, each of this code and its own export list (and mode.cc).
// Everything else is forwarded to the system's library (iphlpsys).
//
// The row layouts are the system's, written out here from the platform's
// documentation, not taken from the launcher's headers.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"

// True in the mode whose extended table export exists but fails (mode.cc).
extern const bool kExtendedTableFails;

namespace {

// MIB_TCPROW_OWNER_PID, as AllocateAndGetTcpExTableFromStack hands it out.
struct OwnerRow {
  uint32_t state;
  uint32_t localAddress;  // network byte order
  uint32_t localPort;     // network byte order in the low 16 bits
  uint32_t remoteAddress;
  uint32_t remotePort;
  uint32_t owningProcessId;
};
static_assert(sizeof(OwnerRow) == 24, "MIB_TCPROW_OWNER_PID is six 32-bit fields");

// MIB_TCPROW2, as InternalGetTcpTable2 hands it out: the same and the offload state.
struct Row2 {
  OwnerRow row;
  uint32_t offloadState;
};
static_assert(sizeof(Row2) == 28, "MIB_TCPROW2 is seven 32-bit fields");

constexpr uint32_t kListen = 2;  // MIB_TCP_STATE_LISTEN
// Endpoints of "another program" belong to the System process, as port 445 does on Windows.
constexpr uint32_t kSystemProcessId = 4;

// The launcher's calls only: the runner's readiness check reads the table too.
void Record(const char* call, DWORD result, size_t rows) {
  if (GetEnvironmentVariableW(L"SANDBOX_READY_CHECK", nullptr, 0)) return;
  sandbox::AppendRecord(L"iphlpapi.jsonl", std::string("{\"call\": \"") + call +
                                               "\", \"result\": " + std::to_string(result) +
                                               ", \"rows\": " + std::to_string(rows) +
                                               ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
}

struct Published {
  uint32_t processId;
  uint16_t port;
};

// What the stand-in Parley published: "pid port" per line.
std::vector<Published> PublishedEndpoints() {
  std::vector<Published> endpoints;
  std::istringstream file(sandbox::ReadRecord(L"endpoints.txt"));
  uint32_t processId, port;
  while (file >> processId >> port) endpoints.push_back({processId, static_cast<uint16_t>(port)});
  return endpoints;
}

uint32_t RunningProcess(const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  uint32_t found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry))
    if (lstrcmpiW(entry.szExeFile, name) == 0) found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

// "a.b.c.d" in network byte order; false for anything else.
bool ParseAddress(const std::wstring& text, uint32_t* address) {
  unsigned a, b, c, d;
  wchar_t extra;
  if (swscanf(text.c_str(), L"%u.%u.%u.%u%lc", &a, &b, &c, &d, &extra) != 4 || a > 255 ||
      b > 255 || c > 255 || d > 255)
    return false;
  *address = a | (b << 8) | (c << 16) | (d << 24);
  return true;
}

uint32_t PortField(uint32_t port) { return htons(static_cast<u_short>(port)); }

// The world's rows: "[tcp] count", then "rowN=state local port remote port owner".
// Rows owned by Parley stand only once it has published its endpoint (logged in).
std::vector<OwnerRow> WorldRows(const std::vector<Published>& published) {
  std::vector<OwnerRow> rows;
  const int count = _wtoi(sandbox::WorldValue(L"tcp", L"count", L"0").c_str());
  for (int i = 1; i <= count; ++i) {
    std::wistringstream line(sandbox::WorldValue(L"tcp", (L"row" + std::to_wstring(i)).c_str()));
    uint32_t state = 0, localPort = 0, remotePort = 0;
    std::wstring local, remote, owner;
    OwnerRow row{};
    if (!(line >> state >> local >> localPort >> remote >> remotePort >> owner) ||
        !ParseAddress(local, &row.localAddress) || !ParseAddress(remote, &row.remoteAddress))
      continue;
    row.state = state;
    row.localPort = PortField(localPort);
    row.remotePort = PortField(remotePort);
    if (owner == L"parley" || owner == L"parley2") {
      // The first or the second main program, in the order they published.
      const size_t which = owner == L"parley" ? 0 : 1;
      if (published.size() <= which) continue;
      row.owningProcessId = published[which].processId;
    } else if (owner == L"miniapp") {
      row.owningProcessId = RunningProcess(L"parleyapp.exe");
      if (!row.owningProcessId) continue;
    } else {
      row.owningProcessId = kSystemProcessId;
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<OwnerRow> Rows() {
  const std::vector<Published> published = PublishedEndpoints();
  if (sandbox::WorldValue(L"tcp", L"given") == L"true") return WorldRows(published);
  std::vector<OwnerRow> rows;
  for (const Published& endpoint : published)
    rows.push_back({kListen, htonl(INADDR_LOOPBACK), PortField(endpoint.port), 0, 0,
                    endpoint.processId});
  return rows;
}

// A table on the given heap: a 32-bit count, then the rows.
template <typename Row, typename Fill>
DWORD MakeTable(HANDLE heap, void** table, const std::vector<OwnerRow>& rows, Fill fill) {
  auto* out = static_cast<uint8_t*>(HeapAlloc(heap, 0, sizeof(DWORD) + rows.size() * sizeof(Row)));
  if (!out) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD count = static_cast<DWORD>(rows.size());
  memcpy(out, &count, sizeof count);
  for (size_t i = 0; i < rows.size(); ++i) {
    Row row = fill(rows[i]);
    memcpy(out + sizeof(DWORD) + i * sizeof(Row), &row, sizeof row);
  }
  *table = out;
  return NO_ERROR;
}

}  // namespace

// Both table exports are here in every mode; a mode's export list names those it has.
extern "C" DWORD WINAPI AllocateAndGetTcpExTableFromStack(void** table, BOOL, HANDLE heap, DWORD,
                                                         DWORD family) {
  if (kExtendedTableFails || family != AF_INET) {
    Record("AllocateAndGetTcpExTableFromStack", ERROR_NOT_SUPPORTED, 0);
    return ERROR_NOT_SUPPORTED;
  }
  const std::vector<OwnerRow> rows = Rows();
  DWORD status = MakeTable<OwnerRow>(heap, table, rows, [](const OwnerRow& row) { return row; });
  Record("AllocateAndGetTcpExTableFromStack", status, rows.size());
  return status;
}

extern "C" DWORD WINAPI InternalGetTcpTable2(void** table, HANDLE heap, BOOL) {
  const std::vector<OwnerRow> rows = Rows();
  DWORD status = MakeTable<Row2>(heap, table, rows, [](const OwnerRow& row) {
    return Row2{row, 1};
  });
  Record("InternalGetTcpTable2", status, rows.size());
  return status;
}
