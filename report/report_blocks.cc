#include "report/report_blocks.h"

namespace report {

void WriteEventBlock(const EventRecord& event, ReportBuffer& buffer) {
  buffer.WriteU32(static_cast<uint32_t>(event.kind));
  buffer.WriteString(event.miniAppId);
  buffer.WriteU32(static_cast<uint32_t>(event.clientVersion));
  buffer.WriteString(event.parleyVersion);
  buffer.WriteString(event.wardexVersion);
  buffer.WriteString(event.detail);
  buffer.WriteU32(static_cast<uint32_t>(event.accepted));
}

void WriteCommonDataBlock(const ReportCommonData& data, ReportBuffer& buffer) {
  buffer.WriteString(data.guid);
  buffer.WriteU64(static_cast<uint64_t>(data.clientVersion));
  buffer.WriteU32(data.supplyId);
  buffer.WriteU64(static_cast<uint64_t>(data.logonedNatter));
  buffer.WriteU16(data.osMajor);
  buffer.WriteU16(data.osMinor);
  buffer.WriteU16(data.osBuild);
  buffer.WriteU16(data.servicePackMajor);
  buffer.WriteU16(data.processorArchitecture);
  buffer.WriteU16(data.languageId);
  buffer.WriteU64(static_cast<uint64_t>(data.ieVersion));
  buffer.WriteU64(static_cast<uint64_t>(data.memoryUsage));
  buffer.WriteU64(static_cast<uint64_t>(data.productId));
  buffer.WriteString(data.macId);
}

std::string GuidText(const uint8_t (&bytes)[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace report
