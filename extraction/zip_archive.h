// A reader of the ZIP container, on zlib's inflate: the central directory,
// stored and deflated entries. Free of Win32 (a byte source in, entries and
// their bytes out) so that it also builds natively for fuzzing.
//
// Nothing in an archive is trusted: every offset and size is checked against
// the source, an entry never yields more bytes than it declares, and its
// bytes are checked against its size and CRC before the last chunk goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zip {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly size bytes at offset; false when it cannot.
  virtual bool Read(uint64_t offset, void* out, size_t size) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t size) override;

 private:
  const unsigned char* data_;
  size_t size_;
};

struct Entry {
  std::string name;  // as stored: bytes of the archive's code page
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t localHeaderOffset = 0;

  bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// Receives an entry's bytes in order; false stops the extraction.
using Sink = std::function<bool(const unsigned char* data, size_t size)>;

// Where zlib's state of an entry being inflated comes from; null members:
// zlib's own allocator (a seam for tests of an allocation that fails).
struct InflateMemory {
  void* (*allocate)(void* opaque, unsigned items, unsigned size) = nullptr;
  void (*release)(void* opaque, void* address) = nullptr;
  void* opaque = nullptr;
};

class Archive {
 public:
  // Reads the central directory; false for anything that is not a whole one.
  bool Open(ByteSource& source);
  const std::vector<Entry>& entries() const { return entries_; }
  // Streams one entry's bytes; false when the entry is corrupt or the sink refused.
  // Memory that runs out while inflating is no corrupt entry: std::bad_alloc.
  bool Extract(const Entry& entry, const Sink& sink);
  // The entry's bytes straight into `into`, which has room for its declared
  // size: no copy on the way. False when the entry is corrupt; `into` then
  // holds no checked bytes. std::bad_alloc as Extract.
  bool ExtractInto(const Entry& entry, unsigned char* into);
  void SetInflateMemory(const InflateMemory& memory) { memory_ = memory; }

 private:
  // Where the entry's data starts, after its local header; false when the
  // header or the data lies outside the source.
  bool DataOffset(const Entry& entry, uint64_t* offset);

  ByteSource* source_ = nullptr;
  std::vector<Entry> entries_;
  InflateMemory memory_;
};

}  // namespace zip
