// Which report ids may be sent: a bitmap with one bit per id from 5000 on,
// and the ids that are never sent. Free of Win32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace report {

class ReportSwitches {
 public:
  // Replaces the bitmap with a copy of count bytes; empty (and 0) for no
  // bytes. When the copy cannot be allocated the bitmap stays as it was (0).
  int Assign(int32_t count, const uint8_t* source);
  // Non-zero when the bit of the offset (report id - 5000, as 16 bits) is set.
  int Test(uint16_t offset) const;
  void Clear();
  bool empty() const { return count_ <= 0 || !bytes_; }
  int32_t count() const { return count_; }

 private:
  int32_t count_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
};

// The most bytes a bitmap can use: a 16-bit offset never tests a bit past them.
constexpr uint32_t kMaxSwitchBytes = 0x10000 / 8;

// The offset of a report id in the bitmap.
inline uint16_t SwitchOffset(uint32_t reportId) { return static_cast<uint16_t>(reportId - 5000); }

// Report ids that are never sent, whatever the switches say.
bool IsBlockedReportId(uint32_t reportId);
extern const uint32_t BlockedReportIds[447];

}  // namespace report
