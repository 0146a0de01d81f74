#include "report/report_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "report/report_switches.h"

namespace {

// Copies only the bytes written so far, not the whole capacity, into a type that compares and
// prints well in a failed check.
std::vector<uint8_t> Bytes(const report::ReportBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

TEST(EventBlock, TheWireForm) {
  report::EventRecord event;
  event.kind = 1;
  event.clientVersion = 1001;
  event.detail = "ALLTimeout";
  report::ReportBuffer buffer;
  report::WriteEventBlock(event, buffer);
  // The sizes add up as 4 + 3 + 4 + 3 + 3 + 13 + 4 = 34. Version 1001 is 0x03E9, and "ALLTimeout"
  // has ten characters, so its length field says 11.
  const std::vector<uint8_t> expected = {
      0, 0, 0, 1,  0, 1, 0,  0, 0, 3, 0xE9,  0, 1, 0,  0, 1, 0,
      0, 0x0B, 'A', 'L', 'L', 'T', 'i', 'm', 'e', 'o', 'u', 't', 0,
      0, 0, 0, 0};
  EXPECT_EQ(expected, Bytes(buffer));
  EXPECT_EQ(34u, buffer.size());

  report::EventRecord back;
  ASSERT_TRUE(report::ReadEventBlock(buffer.data(), buffer.size(), back));
  EXPECT_EQ("ALLTimeout", back.detail);
  EXPECT_EQ(1001, back.clientVersion);
  // The reader must use up the input exactly: one byte fewer or one byte more is refused.
  EXPECT_FALSE(report::ReadEventBlock(buffer.data(), buffer.size() - 1, back)) << "cut short";
  std::vector<uint8_t> longer = Bytes(buffer);
  longer.push_back(0);
  EXPECT_FALSE(report::ReadEventBlock(longer.data(), longer.size(), back)) << "bytes left over";
}

TEST(EventBlock, NegativeNumbersAndAnsiBytes) {
  report::EventRecord event;
  event.kind = -1;
  event.miniAppId = "\xd0\xc7";  // two bytes of the ANSI code page, written as they are
  event.accepted = 1;
  report::ReportBuffer buffer;
  report::WriteEventBlock(event, buffer);
  std::vector<uint8_t> bytes = Bytes(buffer);
  // In order: kind, the two-character string with its length and zero, the version, three empty
  // strings, and the accepted number, 26 bytes in all.
  ASSERT_EQ(4u + 5 + 4 + 3 + 3 + 3 + 4, bytes.size());
  EXPECT_EQ((std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 0, 3, 0xd0, 0xc7, 0}),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1}), std::vector<uint8_t>(bytes.end() - 4, bytes.end()));
}

// Every field of the common-data block, as the format's table lays them out,
// written here byte by byte (big-endian numbers, wire strings), not by our writer.
TEST(CommonDataBlock, EveryFieldAtItsPlace) {
  report::ReportCommonData data;
  const uint8_t guid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  data.guid = report::GuidText(guid);
  data.clientVersion = report::PackVersion(L"1.2.3.4");
  data.supplyId = 0xA1B2C3D4;
  // A negative value shows that the field is sign-extended to eight bytes: seven times 0xFF, then
  // 0xFE.
  data.logonedNatter = -2;
  data.osMajor = 6;
  data.osMinor = 1;
  data.osBuild = 7601;
  data.servicePackMajor = 1;
  data.processorArchitecture = 9;
  data.languageId = 0x0804;
  data.ieVersion = report::PackVersion(L"11.0.19041.1");
  // The top bit of the 32-bit value is set, so a signed widening to eight bytes would put 0xFF
  // where the expected block has zeros.
  data.memoryUsage = 0x89ABCDEF;
  data.productId = 3;
  data.macId = "0123456789abcdef0123456789abcdef";
  const std::vector<uint8_t> expected = {
      // guid: length 33, 32 lowercase hex digits, zero
      0x00, 0x21, '0', '0', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5', '0', '6', '0', '7',
      '0', '8', '0', '9', '0', 'a', '0', 'b', '0', 'c', '0', 'd', '0', 'e', '0', 'f', 0x00,
      // clientVersion (byte 35), supplyId (43), logonedNatter (47)
      0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04,
      0xA1, 0xB2, 0xC3, 0xD4,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
      // osMajor (55), osMinor, osBuild, servicePackMajor, processorArchitecture, languageId
      0x00, 0x06, 0x00, 0x01, 0x1D, 0xB1, 0x00, 0x01, 0x00, 0x09, 0x08, 0x04,
      // ieVersion (67), memoryUsage (75), productId (83)
      0x00, 0x0B, 0x00, 0x00, 0x4A, 0x61, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x00, 0x89, 0xAB, 0xCD, 0xEF,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
      // macId (91): length 33, 32 characters, zero
      0x00, 0x21, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f',
      '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', 0x00};
  // Guards the table itself: 35 + 8 + 4 + 8 + 12 + 8 + 8 + 8 + 35 = 126.
  ASSERT_EQ(126u, expected.size());
  report::ReportBuffer buffer;
  report::WriteCommonDataBlock(data, buffer);
  EXPECT_EQ(expected, Bytes(buffer));
}

// The size stays at 126 only because both strings have 32 characters. Numeric fields take their
// full width even when they are not set here, but a shorter string would move everything after it.
TEST(CommonDataBlock, HundredTwentySixBytes) {
  report::ReportCommonData data;
  const uint8_t guid[16] = {0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40,
                            0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
  data.guid = report::GuidText(guid);
  EXPECT_EQ("0001abff102030405060708090a0b0c0", data.guid);
  data.clientVersion = report::PackVersion(L"13.5.20399.201");
  data.supplyId = 7;
  data.osMajor = 10;
  data.osBuild = static_cast<uint16_t>(19045);
  data.memoryUsage = 0x12345678;
  data.productId = 3;
  data.macId = "0123456789abcdef0123456789abcdef";
  report::ReportBuffer buffer;
  report::WriteCommonDataBlock(data, buffer);
  std::vector<uint8_t> bytes = Bytes(buffer);
  ASSERT_EQ(126u, bytes.size());
  EXPECT_EQ((std::vector<uint8_t>{0, 33, '0', '0', '0', '1'}),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6));
  // clientVersion, most significant byte first: 13, 5, 20399, 201 as 16-bit parts.
  EXPECT_EQ((std::vector<uint8_t>{0, 13, 0, 5, 0x4f, 0xaf, 0, 0xc9}),
            std::vector<uint8_t>(bytes.begin() + 35, bytes.begin() + 43));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 7}),
            std::vector<uint8_t>(bytes.begin() + 43, bytes.begin() + 47));
  // The last byte is the terminator of macId.
  EXPECT_EQ(0, bytes.back());
}

// A field is written only if the size after it stays below the capacity. A skipped field does not
// close the buffer, so a later, smaller one can still go in. "abcdef" needs 2 + 6 + 1 = 9 bytes.
TEST(ReportBuffer, FieldThatDoesNotFitIsSkippedWhole) {
  report::ReportBuffer buffer(10);
  buffer.WriteU32(1);                  // 4 < 10
  buffer.WriteString("abcdef");        // 4 + 9 would reach 13: skipped
  buffer.WriteU32(2);                  // 8 < 10
  buffer.WriteU16(3);                  // 8 + 2 is not less than 10: skipped
  buffer.WriteString("");              // 8 + 3: skipped
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}), Bytes(buffer));

  report::ReportBuffer full;
  for (int i = 0; i < 20000; ++i) full.WriteU32(0xffffffff);
  EXPECT_EQ(report::ReportBuffer::kCapacity - 4, full.size()) << "the limit is never reached";
  // Four bytes are left. The first two can go in, but two more would bring the size up to the
  // capacity itself, so the second write is dropped.
  full.WriteU16(1);
  full.WriteU16(2);
  EXPECT_EQ(report::ReportBuffer::kCapacity - 2, full.size());
}

TEST(ReportBuffer, BlockThatCannotBeAllocatedSaysSoAndTakesNothing) {
  report::ReportBuffer none(SIZE_MAX / 2);  // more than any address space holds
  EXPECT_FALSE(none.allocated());
  none.WriteU32(1);
  none.WriteString("abc");
  EXPECT_EQ(0u, none.size());
  EXPECT_TRUE(report::ReportBuffer(10).allocated());
}

TEST(PackVersion, Forms) {
  struct Case {
    const wchar_t* text;
    int64_t packed;
  };
  // Four parts of 16 bits each, the first one highest. A text with fewer parts or without a
  // leading number gives 0. A part keeps its low 16 bits, so 65537 becomes 1, and four times 65535
  // sets every bit, which is -1 as a signed number.
  const Case kCases[] = {
      {L"13.5.20399.201", 3659197508944073},
      {L"11.0.19041.1", (int64_t{11} << 48) | (int64_t{19041} << 16) | 1},
      {L"11.0", 0},
      {L"", 0},
      {L"x.1.2.3", 0},
      {L"65537.1.2.3", (int64_t{1} << 48) | (int64_t{1} << 32) | (int64_t{2} << 16) | 3},
      {L"65535.65535.65535.65535", -1},
  };
  for (const Case& c : kCases) {
    // The case is named by its index, worked out from its address. This works only while c is a
    // reference into kCases and not a copy.
    SCOPED_TRACE(testing::Message() << "case " << (&c - kCases));
    EXPECT_EQ(c.packed, report::PackVersion(c.text));
  }
}

TEST(ReportSwitches, BitsAndBounds) {
  report::ReportSwitches switches;
  EXPECT_EQ(0, switches.Test(0));
  EXPECT_EQ(0, switches.Assign(0, nullptr));
  // Bits count from the lowest of each byte: id 5000 is offset 0, bit 0 of the first byte, and id
  // 5015 is offset 15, bit 7 of the second.
  const uint8_t bits[2] = {0x01, 0x80};  // ids 5000 and 5015
  EXPECT_EQ(1, switches.Assign(2, bits));
  EXPECT_NE(0, switches.Test(report::SwitchOffset(5000)));
  EXPECT_EQ(0, switches.Test(report::SwitchOffset(5001)));
  EXPECT_NE(0, switches.Test(report::SwitchOffset(5015)));
  EXPECT_EQ(0, switches.Test(report::SwitchOffset(5016))) << "past the bitmap";
  EXPECT_EQ(0, switches.Test(report::SwitchOffset(4999))) << "wraps far past the end";
  // A negative count is refused and also drops the bitmap assigned before, as the next check
  // shows.
  EXPECT_EQ(0, switches.Assign(-1, bits));
  EXPECT_TRUE(switches.empty());
}

TEST(BlockedReportIds, TheTable) {
  // The reference keeps the array type. A plain auto would decay to a pointer, and sizeof would no
  // longer give the number of ids.
  const auto& ids = report::BlockedReportIds;
  EXPECT_EQ(447u, sizeof ids / sizeof ids[0]);
  EXPECT_TRUE(std::is_sorted(std::begin(ids), std::end(ids)));
  // Equal ids stand side by side only in a sorted table, so this check for duplicates relies on
  // the one before it.
  EXPECT_EQ(std::end(ids), std::adjacent_find(std::begin(ids), std::end(ids)));
  const std::vector<uint32_t> first(std::begin(ids), std::begin(ids) + 12);
  EXPECT_EQ((std::vector<uint32_t>{5006, 5007, 5025, 5026, 5027, 5029, 5034, 5038, 5039, 5047,
                                   5050, 5053}),
            first);
  const std::vector<uint32_t> last(std::end(ids) - 8, std::end(ids));
  EXPECT_EQ((std::vector<uint32_t>{5925, 5926, 5927, 5932, 5934, 5938, 5963, 6207}), last);
  EXPECT_TRUE(report::IsBlockedReportId(5006));
  EXPECT_TRUE(report::IsBlockedReportId(5006 + 0x10000)) << "compared by the low 16 bits";
  // 5005 lies just below the first id in the table, and 6972 lies above the last, 6207.
  EXPECT_FALSE(report::IsBlockedReportId(5005));
  EXPECT_FALSE(report::IsBlockedReportId(6972));
}

}  // namespace
