// The writer of the blocks handed to the report client library: 64 KiB,
// integers big-endian, strings as wire strings (a 16-bit length n + 1, the n
// bytes, a zero). A field that does not fit is skipped whole and writing goes
// on with the next one. Free of Win32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace report {

class ReportBuffer {
 public:
  static constexpr size_t kCapacity = 64 * 1024;

  // An allocation that fails leaves an empty block (allocated() false), into
  // which nothing is written.
  ReportBuffer();
  // A smaller capacity, for tests of the limit.
  explicit ReportBuffer(size_t capacity);

  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteU64(uint64_t value);
  void WriteString(const std::string& bytes);

  bool allocated() const { return bytes_ != nullptr; }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return position_; }

 private:
  bool Fits(size_t count) const { return bytes_ && position_ + count < capacity_; }
  void WriteBigEndian(uint64_t value, int width);

  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_;
  size_t position_ = 0;
};

// "a.b.c.d" packed into four 16-bit parts, most significant first; 0 unless
// all four numbers are there.
int64_t PackVersion(const std::wstring& text);

}  // namespace report
