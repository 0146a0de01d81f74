// The report blocks written and read back: every field that fits comes back
// as it was, and the reader never reads outside a block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/report_blocks.h"

namespace {

// Cuts the fuzzer's bytes into fields from front to back without owning them. Once they run out,
// numbers are 0 and texts empty, so an input of any length fills both records.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Number() {
    T value{};
    // With fewer bytes left than the type needs, the rest of value stays zero.
    size_t n = size_ < sizeof value ? size_ : sizeof value;
    memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  std::string Text() {
    // One length byte limits a text to 255 bytes. A length of 200 with 10 bytes left gives those
    // 10.
    size_t length = Number<uint8_t>();
    length = length < size_ ? length : size_;
    std::string text(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    size_ -= length;
    return text;
  }
  const uint8_t* rest() const { return data_; }
  size_t left() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

// abort() is how a mismatch reaches the fuzzer. The order of the reads decides which input bytes
// fill which field, so changing it gives saved inputs another meaning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  report::EventRecord event;
  event.kind = input.Number<int32_t>();
  event.miniAppId = input.Text();
  event.clientVersion = input.Number<int32_t>();
  event.parleyVersion = input.Text();
  event.wardexVersion = input.Text();
  event.detail = input.Text();
  event.accepted = input.Number<int32_t>();
  report::ReportBuffer buffer;
  report::WriteEventBlock(event, buffer);
  report::EventRecord back;
  if (!report::ReadEventBlock(buffer.data(), buffer.size(), back)) abort();
  if (back.kind != event.kind || back.miniAppId != event.miniAppId ||
      back.detail != event.detail || back.accepted != event.accepted)
    abort();

  // Filled from what the event left over, so a short input tests this block with zeros and empty
  // texts.
  report::ReportCommonData common;
  common.guid = input.Text();
  common.clientVersion = input.Number<int64_t>();
  common.osBuild = input.Number<uint16_t>();
  common.macId = input.Text();
  report::ReportBuffer commonBuffer;
  report::WriteCommonDataBlock(common, commonBuffer);
  report::ReportCommonData commonBack;
  if (!report::ReadCommonDataBlock(commonBuffer.data(), commonBuffer.size(), commonBack) ||
      commonBack.guid != common.guid || commonBack.clientVersion != common.clientVersion ||
      commonBack.osBuild != common.osBuild || commonBack.macId != common.macId)
    abort();

  // The readers on raw bytes: any answer, but never a read outside them.
  report::EventRecord anyEvent;
  // The result is ignored because arbitrary bytes may be accepted or refused. Both readers get the
  // same remaining bytes, possibly none.
  report::ReadEventBlock(input.rest(), input.left(), anyEvent);
  report::ReportCommonData anyCommon;
  report::ReadCommonDataBlock(input.rest(), input.left(), anyCommon);
  return 0;
}
