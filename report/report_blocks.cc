/*
 * Turns the event record and the common data into flat big-endian blocks and reads such blocks
 * back. The blocks carry no tags or field names, so position alone identifies a field: each writer
 * and its reader must list the same fields in the same order and widths. The readers share one
 * cursor whose first failure is final.
 */
#include "report/report_blocks.h"

namespace report {

// With four empty strings the block is 24 bytes: three integers of 4 and four strings of 3.
void WriteEventBlock(const EventRecord& event, ReportBuffer& buffer) {
  buffer.WriteU32(static_cast<uint32_t>(event.kind));
  buffer.WriteString(event.miniAppId);
  buffer.WriteU32(static_cast<uint32_t>(event.clientVersion));
  buffer.WriteString(event.parleyVersion);
  buffer.WriteString(event.wardexVersion);
  buffer.WriteString(event.detail);
  buffer.WriteU32(static_cast<uint32_t>(event.accepted));
}

// The fields before macId take 91 bytes when the guid has its 32 digits, which occupy 35 with
// length and zero.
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

namespace {

// Reads big-endian fields and wire strings, never past the end.
class BlockReader {
 public:
  BlockReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Integer(int width, uint64_t& value) {
    // The subtraction cannot wrap, since at_ never passes size_. A failure leaves the cursor where
    // it was and makes every later read fail too.
    if (!ok_ || size_ - at_ < static_cast<size_t>(width)) return ok_ = false;
    value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | data_[at_++];
    return true;
  }
  template <typename T>
  void Read(T& field) {
    uint64_t value = 0;
    // The cast restores the sign: ff ff ff ff read into an int32_t gives -1.
    if (Integer(sizeof(T), value)) field = static_cast<T>(value);
  }
  void Read(std::string& text) {
    uint64_t length = 0;
    if (!Integer(2, length)) return;
    // The length counts the closing zero, so an empty string has length 1 and a length of 0 is
    // malformed.
    if (length == 0 || size_ - at_ < length || data_[at_ + length - 1] != 0) {
      ok_ = false;
      return;
    }
    text.assign(reinterpret_cast<const char*>(data_ + at_), static_cast<size_t>(length - 1));
    at_ += static_cast<size_t>(length);
  }
  bool Whole() const { return ok_ && at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

bool ReadEventBlock(const uint8_t* data, size_t size, EventRecord& event) {
  BlockReader reader(data, size);
  reader.Read(event.kind);
  reader.Read(event.miniAppId);
  reader.Read(event.clientVersion);
  reader.Read(event.parleyVersion);
  reader.Read(event.wardexVersion);
  reader.Read(event.detail);
  reader.Read(event.accepted);
  // Bytes left over count as failure. On false, the fields read before the error have already been
  // changed in the caller's record.
  return reader.Whole();
}

bool ReadCommonDataBlock(const uint8_t* data, size_t size, ReportCommonData& common) {
  BlockReader reader(data, size);
  reader.Read(common.guid);
  reader.Read(common.clientVersion);
  reader.Read(common.supplyId);
  reader.Read(common.logonedNatter);
  reader.Read(common.osMajor);
  reader.Read(common.osMinor);
  reader.Read(common.osBuild);
  reader.Read(common.servicePackMajor);
  reader.Read(common.processorArchitecture);
  reader.Read(common.languageId);
  reader.Read(common.ieVersion);
  reader.Read(common.memoryUsage);
  reader.Read(common.productId);
  reader.Read(common.macId);
  return reader.Whole();
}

std::string GuidText(const uint8_t (&bytes)[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    // High half first: 0xa7 becomes "a7", and 16 bytes give 32 digits.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace report
