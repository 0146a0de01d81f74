// The host suite's report client library "rq.dll": its exports, the client
// object it makes for one report, and the header that the client reads.
#pragma once

#include <cstddef>
#include <cstdint>

// Read by the library as it lies in memory (little-endian, 4-byte aligned).
struct ReportHeader {
  uint32_t magic;      // 55388
  uint16_t version;    // 1
  uint16_t reportId;
  uint32_t reserved1;
  uint32_t reserved2;
  uint16_t reserved3;
};
static_assert(sizeof(ReportHeader) == 20, "the library reads a 20-byte header");
static_assert(offsetof(ReportHeader, magic) == 0 && offsetof(ReportHeader, version) == 4,
              "magic at byte 0, version at byte 4");
static_assert(offsetof(ReportHeader, reportId) == 6, "report id at byte 6");
static_assert(offsetof(ReportHeader, reserved1) == 8 && offsetof(ReportHeader, reserved2) == 12,
              "reserved words at bytes 8 and 12");
static_assert(offsetof(ReportHeader, reserved3) == 16, "last field at byte 16");

class IReportClient {
 public:
  virtual int32_t SetHeader(const ReportHeader* header) = 0;
  virtual bool AddCommonData(const uint8_t* block, uint32_t bytes) = 0;
  virtual bool AddRecord(const uint8_t* block, uint32_t bytes) = 0;
  // True when the library accepted the report.
  virtual bool Commit() = 0;
};

extern "C" {
typedef int32_t (*RqInit_t)(int32_t flags);
typedef IReportClient* (*RqCreateIReportClient_t)(const char* host, uint16_t port, int32_t flags);
typedef void (*RqReleaseIReportClient_t)(IReportClient* client);
typedef bool (*RqGetGuid_t)(uint8_t* guid);
typedef int32_t (*RqUnInit_t)(int32_t flags);
}
