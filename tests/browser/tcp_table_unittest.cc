/*
 * Checks how a raw TCP table is turned into address text for one process. Tables are built in
 * memory as count plus rows and passed to CollectLocalAddresses, so no real connections are
 * needed.
 */
#include "browser/tcp_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d) {
  const unsigned char octets[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                   static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  uint32_t address;
  memcpy(&address, octets, 4);
  return address;
}

// A table as the system lays it out: the row count, then the rows.
template <typename Row>
std::vector<unsigned char> Table(const std::vector<Row>& rows) {
  std::vector<unsigned char> bytes(sizeof(uint32_t) + rows.size() * sizeof(Row));
  uint32_t count = static_cast<uint32_t>(rows.size());
  memcpy(bytes.data(), &count, sizeof count);
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!rows.empty()) memcpy(bytes.data() + sizeof count, rows.data(), rows.size() * sizeof(Row));
  return bytes;
}

TEST(AddressText, Octets) {
  EXPECT_EQ(L"0.0.0.0", AddressText(0));
  EXPECT_EQ(L"127.0.0.1", AddressText(Address(127, 0, 0, 1)));
  EXPECT_EQ(L"192.168.1.5", AddressText(Address(192, 168, 1, 5)));
  EXPECT_EQ(L"255.255.255.255", AddressText(0xffffffffu));
}

TEST(CollectLocalAddresses, BothRowFormsInTableOrder) {
  const uint32_t kPid = 4242;
  std::vector<TcpExRow> exRows = {
      {2, 0, 80, 0, 0, kPid},
      {5, Address(192, 168, 1, 5), 5000, Address(10, 0, 0, 1), 443, kPid},
      {2, Address(127, 0, 0, 1), 81, 0, 0, 17},  // another process
      {2, Address(127, 0, 0, 1), 82, 0, 0, kPid},
  };
  // The same rows with one more field at the end. The longer row means that stepping with the
  // wrong row size would go wrong from the second row on.
  std::vector<TcpRow2> rows2;
  for (const TcpExRow& r : exRows)
    rows2.push_back({r.state, r.localAddress, r.localPort, r.remoteAddress, r.remotePort,
                     r.owningProcessId, 1});
  // The third row belongs to process 17 and drops out; the others keep their order, whatever their
  // state.
  const std::vector<std::wstring> expected = {L"0.0.0.0", L"192.168.1.5", L"127.0.0.1"};

  std::vector<std::wstring> list;
  CollectLocalAddresses<TcpExRow>(Table(exRows).data(), kPid, list);
  EXPECT_EQ(expected, list);
  list.clear();
  CollectLocalAddresses<TcpRow2>(Table(rows2).data(), kPid, list);
  EXPECT_EQ(expected, list);

  list.clear();
  CollectLocalAddresses<TcpExRow>(Table(std::vector<TcpExRow>{}).data(), kPid, list);
  EXPECT_TRUE(list.empty());
  CollectLocalAddresses<TcpExRow>(Table(exRows).data(), 99, list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
