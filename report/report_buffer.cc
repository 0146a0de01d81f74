/*
 * Appends fields to a fixed block, checking the space for a whole field before its first byte is
 * written, and packs version texts into one integer.
 */
#include "report/report_buffer.h"

#include <cwchar>
#include <new>

namespace report {

ReportBuffer::ReportBuffer() : ReportBuffer(kCapacity) {}

ReportBuffer::ReportBuffer(size_t capacity)
    : bytes_(new (std::nothrow) uint8_t[capacity]), capacity_(capacity) {}

void ReportBuffer::WriteBigEndian(uint64_t value, int width) {
  if (!Fits(static_cast<size_t>(width))) return;
  // 0x1234 at width 2 is written as 12 34.
  for (int i = width - 1; i >= 0; --i) bytes_[position_++] = static_cast<uint8_t>(value >> (8 * i));
}

void ReportBuffer::WriteU16(uint16_t value) { WriteBigEndian(value, 2); }
void ReportBuffer::WriteU32(uint32_t value) { WriteBigEndian(value, 4); }
void ReportBuffer::WriteU64(uint64_t value) { WriteBigEndian(value, 8); }

void ReportBuffer::WriteString(const std::string& bytes) {
  const size_t count = bytes.size();
  // The 3 extra bytes are the length and the closing zero; above 0xfffe the length n + 1 would
  // overflow 16 bits. "ab" becomes 00 03 61 62 00.
  if (count > 0xfffe || !Fits(count + 3)) return;
  const uint16_t length = static_cast<uint16_t>(count + 1);
  bytes_[position_++] = static_cast<uint8_t>(length >> 8);
  bytes_[position_++] = static_cast<uint8_t>(length);
  for (char c : bytes) bytes_[position_++] = static_cast<uint8_t>(c);
  bytes_[position_++] = 0;
}

int64_t PackVersion(const std::wstring& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (swscanf(text.c_str(), L"%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
  // "13.5.20399.201" gives 0x000D00054FAF00C9. Each part keeps only its low 16 bits.
  const uint64_t packed = (uint64_t{a & 0xffff} << 48) | (uint64_t{b & 0xffff} << 32) |
                          (uint64_t{c & 0xffff} << 16) | uint64_t{d & 0xffff};
  return static_cast<int64_t>(packed);
}

}  // namespace report
