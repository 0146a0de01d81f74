// The ZIP reader against an independent path on the same bytes: for every
// entry of an archive the reader opens, the entry's data is found from the
// local header as the format describes it and inflated by zlib in one call
// into a buffer of the declared size (no chunks, no loop); the reader must
// yield exactly those bytes, and refuse exactly the entries that this path
// refuses, both ways out: streamed to a sink, and straight into a block of
// the declared size (ExtractInto, which must never write past it).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "extraction/zip_archive.h"

namespace {

uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The entry's bytes by the one-shot path; false where it refuses the entry.
bool OneShot(const uint8_t* data, size_t size, const zip::Entry& entry, std::vector<uint8_t>* out) {
  if (entry.flags & 1) return false;  // encrypted
  const uint64_t local = entry.localHeaderOffset;
  if (local + 30 > size || Le(data + local, 4) != 0x04034b50) return false;
  const uint64_t start = local + 30 + Le(data + local + 26, 2) + Le(data + local + 28, 2);
  if (start > size || entry.compressedSize > size - start) return false;
  const uint8_t* packed = data + start;
  out->assign(entry.uncompressedSize + 1, 0);
  size_t produced = 0;
  if (entry.method == 0) {
    if (entry.compressedSize != entry.uncompressedSize) return false;
    std::copy(packed, packed + entry.compressedSize, out->begin());
    produced = entry.compressedSize;
  } else if (entry.method == 8) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<uint8_t*>(packed);
    stream.avail_in = entry.compressedSize;
    stream.next_out = out->data();
    stream.avail_out = static_cast<uInt>(out->size());
    const int status = inflate(&stream, Z_FINISH);
    produced = stream.total_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return false;
  } else {
    return false;
  }
  out->resize(produced);
  return produced == entry.uncompressedSize &&
         crc32(0, out->data(), static_cast<uInt>(out->size())) == entry.crc32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  zip::MemorySource source(data, size);
  zip::Archive archive;
  if (!archive.Open(source)) return 0;
  for (const zip::Entry& entry : archive.entries()) {
    if (entry.uncompressedSize > (16u << 20)) continue;  // the one-shot buffer's bound
    std::vector<uint8_t> read;
    const bool readerOk = archive.Extract(entry, [&read](const unsigned char* bytes, size_t n) {
      read.insert(read.end(), bytes, bytes + n);
      return true;
    });
    std::vector<uint8_t> expected;
    const bool oneShotOk = OneShot(data, size, entry, &expected);
    if (readerOk != oneShotOk) abort();
    if (readerOk && read != expected) abort();
    // A block of exactly the declared size on the heap: AddressSanitizer
    // sees a byte written past it.
    std::vector<uint8_t> block(entry.uncompressedSize ? entry.uncompressedSize : 1);
    const bool intoOk = archive.ExtractInto(entry, block.data());
    if (intoOk != oneShotOk) abort();
    if (intoOk && !std::equal(expected.begin(), expected.end(), block.begin())) abort();
  }
  return 0;
}
