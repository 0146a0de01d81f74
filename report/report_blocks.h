// The records that go out with every report, and their wire blocks. Free of
// Win32 so that a decoder and a fuzz target can build them natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "report/report_buffer.h"

namespace report {

// One usage event of the launch: the report event record. (Not called
// ReportEvent: that is an event-log macro of <windows.h>.)
struct EventRecord {
  int32_t kind = 0;
  std::string miniAppId;       // system ANSI code page
  int32_t clientVersion = 0;
  std::string parleyVersion;
  std::string wardexVersion;
  std::string detail;          // start-from source (kind 0) or result code (kind 1)
  int32_t accepted = 0;
};

// What every report says about the installation and the machine.
struct ReportCommonData {
  std::string guid;            // 32 lowercase hexadecimal digits
  int64_t clientVersion = 0;
  uint32_t supplyId = 0;
  int64_t logonedNatter = 0;
  uint16_t osMajor = 0;
  uint16_t osMinor = 0;
  uint16_t osBuild = 0;
  uint16_t servicePackMajor = 0;
  uint16_t processorArchitecture = 0;
  uint16_t languageId = 0;
  int64_t ieVersion = 0;
  int64_t memoryUsage = 0;
  int64_t productId = 0;
  std::string macId;
};

void WriteEventBlock(const EventRecord& event, ReportBuffer& buffer);
void WriteCommonDataBlock(const ReportCommonData& data, ReportBuffer& buffer);

// The blocks read back, as a support engineer's decoder would: false for
// anything that is not exactly one whole block.
bool ReadEventBlock(const uint8_t* data, size_t size, EventRecord& event);
bool ReadCommonDataBlock(const uint8_t* data, size_t size, ReportCommonData& common);

// The installation identifier's text form: each byte as two lowercase hex digits.
std::string GuidText(const uint8_t (&bytes)[16]);

}  // namespace report
