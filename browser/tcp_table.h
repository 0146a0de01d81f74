// The system's TCP endpoint tables as iphlpapi hands them out, and what the
// login probe reads of them. Free of Win32 so that it builds anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// AllocateAndGetTcpExTableFromStack's row.
struct TcpExRow {
  uint32_t state;
  uint32_t localAddress;   // network byte order: first octet in the lowest byte
  uint32_t localPort;
  uint32_t remoteAddress;
  uint32_t remotePort;
  uint32_t owningProcessId;
};
static_assert(sizeof(TcpExRow) == 24, "rows of AllocateAndGetTcpExTableFromStack are 24 bytes");
static_assert(offsetof(TcpExRow, localAddress) == 4 && offsetof(TcpExRow, localPort) == 8 &&
                  offsetof(TcpExRow, remoteAddress) == 12 && offsetof(TcpExRow, remotePort) == 16 &&
                  offsetof(TcpExRow, owningProcessId) == 20,
              "MIB_TCPROW_OWNER_PID's fields, 4 bytes each");

// InternalGetTcpTable2's row.
struct TcpRow2 {
  uint32_t state;
  uint32_t localAddress;
  uint32_t localPort;
  uint32_t remoteAddress;
  uint32_t remotePort;
  uint32_t owningProcessId;
  uint32_t offloadState;
};
static_assert(sizeof(TcpRow2) == 28, "rows of InternalGetTcpTable2 are 28 bytes");
static_assert(offsetof(TcpRow2, owningProcessId) == 20 && offsetof(TcpRow2, offloadState) == 24,
              "MIB_TCPROW2: the owner, then the offload state");

// "a.b.c.d" for an address in network byte order.
std::wstring AddressText(uint32_t networkOrderAddress);

// Appends the local address texts of the rows that the process owns, in table
// order. The table is a 32-bit row count followed by rows of rowSize bytes.
template <typename Row>
void CollectLocalAddresses(const void* table, uint32_t processId, std::vector<std::wstring>& list) {
  const auto* bytes = static_cast<const unsigned char*>(table);
  uint32_t count = *reinterpret_cast<const uint32_t*>(bytes);
  const auto* rows = reinterpret_cast<const Row*>(bytes + sizeof(uint32_t));
  for (uint32_t i = 0; i < count; ++i)
    if (rows[i].owningProcessId == processId) list.push_back(AddressText(rows[i].localAddress));
}
