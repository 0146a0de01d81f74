#include "extraction/zip_archive.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

namespace zip {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;
constexpr size_t kChunk = 64 * 1024;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Feeds the sink, holding the last chunk back until the whole entry checked out.
class CheckedOutput {
 public:
  CheckedOutput(const Entry& entry, const Sink& sink) : entry_(entry), sink_(sink) {}

  // Passes on the chunk kept from the call before and keeps this one. A stored entry of 150000
  // bytes arrives as 65536, 65536 and 18928: the sink gets the first during the second call, the
  // second during the third, and the last from Finish.
  bool Add(const unsigned char* data, size_t size) {
    if (size > entry_.uncompressedSize - produced_) return false;  // more than declared
    produced_ += static_cast<uint32_t>(size);
    crc_ = crc32(crc_, data, static_cast<uInt>(size));
    if (!pending_.empty() && !sink_(pending_.data(), pending_.size())) return false;
    pending_.assign(data, data + size);
    return true;
  }

  // Size and CRC are settled only here, so a wrong entry fails before its last chunk reaches the
  // sink. Earlier chunks are already out, and the caller has to discard them. An empty entry never
  // calls the sink.
  bool Finish() {
    if (produced_ != entry_.uncompressedSize || crc_ != entry_.crc32) return false;
    return pending_.empty() || sink_(pending_.data(), pending_.size());
  }

 private:
  const Entry& entry_;
  const Sink& sink_;
  uint32_t produced_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
  std::vector<unsigned char> pending_;
};

// zlib's answers that end an entry as corrupt. Z_MEM_ERROR is none of them:
// it throws, as running out of memory does everywhere else.
bool Corrupt(int status) {
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  return status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_STREAM_ERROR;
}

// zlib's inflate state for one entry, ended whichever way the entry's
// extraction is left (an exception too).
class Inflater {
 public:
  explicit Inflater(const InflateMemory& memory) {
    stream_.zalloc = memory.allocate;
    stream_.zfree = memory.release;
    stream_.opaque = memory.opaque;
    const int status = inflateInit2(&stream_, -MAX_WBITS);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    ready_ = status == Z_OK;
  }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// An entry's compressed bytes, read from the source a chunk at a time as
// the inflate takes them.
class CompressedInput {
 public:
  CompressedInput(ByteSource& source, uint64_t offset, uint32_t size)
      : source_(source), offset_(offset), left_(size), chunk_(new unsigned char[kChunk]) {}

  // Refills the stream's input once it has taken all of it; false when the
  // source cannot be read.
  bool Feed(z_stream* stream) {
    // With nothing left to read this is still true: inflate may hold output to hand over, and if
    // not, its Z_BUF_ERROR leads to CutShort.
    if (stream->avail_in != 0 || left_ == 0) return true;
    const size_t n = left_ < kChunk ? left_ : kChunk;
    if (!source_.Read(offset_, chunk_.get(), n)) return false;
    offset_ += n;
    left_ -= static_cast<uint32_t>(n);
    // The stream points into chunk_, so this object must live as long as inflate is called on the
    // stream.
    stream->next_in = chunk_.get();
    stream->avail_in = static_cast<uInt>(n);
    return true;
  }
  // The call that takes the last input bytes may fill the output while more
  // is pending: only a call that can make no progress (Z_BUF_ERROR, with room
  // for output) and has no input left means the entry is cut short.
  bool CutShort(int status, const z_stream& stream) const {
    return status == Z_BUF_ERROR && stream.avail_in == 0 && left_ == 0;
  }

 private:
  ByteSource& source_;
  uint64_t offset_;
  uint32_t left_;
  std::unique_ptr<unsigned char[]> chunk_;
};

}  // namespace

bool MemorySource::Read(uint64_t offset, void* out, size_t size) {
  // Comparing with size_ - offset, instead of adding offset and size, keeps a huge size from
  // wrapping past the check.
  if (offset > size_ || size > size_ - offset) return false;
  if (size) memcpy(out, data_ + offset, size);
  return true;
}

bool Archive::Open(ByteSource& source) {
  source_ = &source;
  // A repeated Open starts afresh. After a false return entries_ may hold the records read so far.
  entries_.clear();
  const uint64_t size = source.Size();
  if (size < kEndSize) return false;

  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  const size_t tail = static_cast<size_t>(size < kEndSize + kMaxComment ? size : kEndSize + kMaxComment);
  std::vector<unsigned char> buffer(tail);
  if (!source.Read(size - tail, buffer.data(), tail)) return false;
  const unsigned char* end = nullptr;
  // Searches backwards from the last place where a record fits; with a tail of 22 the one index
  // tried is 0. The comment length must reach exactly to the end of the source, so signature bytes
  // inside a comment are not taken for the record unless that matches too.
  for (size_t i = tail - kEndSize + 1; i-- > 0;) {
    if (U32(&buffer[i]) == kEndSignature && U16(&buffer[i + 20]) == tail - i - kEndSize) {
      end = &buffer[i];
      break;
    }
  }
  if (!end) return false;
  const uint16_t count = U16(end + 10);
  const uint32_t directorySize = U32(end + 12);
  const uint32_t directoryOffset = U32(end + 16);
  if (U16(end + 4) != 0 || U16(end + 6) != 0 || U16(end + 8) != count) return false;  // one disk
  if (directoryOffset > size || directorySize > size - directoryOffset) return false;

  std::vector<unsigned char> directory(directorySize);
  if (!source.Read(directoryOffset, directory.data(), directorySize)) return false;
  size_t at = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // A record is checked whole before at moves past it, so at never exceeds directorySize and
    // this difference cannot wrap.
    if (directorySize - at < kCentralSize) return false;
    const unsigned char* record = &directory[at];
    if (U32(record) != kCentralSignature) return false;
    Entry entry;
    entry.flags = U16(record + 8);
    entry.method = U16(record + 10);
    entry.dosTime = U16(record + 12);
    entry.dosDate = U16(record + 14);
    entry.crc32 = U32(record + 16);
    entry.compressedSize = U32(record + 20);
    entry.uncompressedSize = U32(record + 24);
    const size_t nameLength = U16(record + 28);
    const size_t extraLength = U16(record + 30);
    const size_t commentLength = U16(record + 32);
    entry.localHeaderOffset = U32(record + 42);
    const size_t recordSize = kCentralSize + nameLength + extraLength + commentLength;
    if (directorySize - at < recordSize) return false;
    entry.name.assign(reinterpret_cast<const char*>(record + kCentralSize), nameLength);
    // A zero byte would cut the name short where the file system reads it.
    if (entry.name.find('\0') != std::string::npos) return false;
    entries_.push_back(std::move(entry));
    at += recordSize;
  }
  return true;
}

bool Archive::DataOffset(const Entry& entry, uint64_t* offset) {
  if (!source_) return false;
  if (entry.flags & 0x0001) return false;  // encrypted
  const uint64_t size = source_->Size();
  unsigned char local[kLocalSize];
  if (!source_->Read(entry.localHeaderOffset, local, kLocalSize)) return false;
  if (U32(local) != kLocalSignature) return false;
  // The local header has its own name and extra lengths, which may differ from the central ones.
  // The sum is 64-bit and cannot wrap: a header at 100 with a name of 8 and no extra puts the data
  // at 138.
  const uint64_t dataOffset =
      uint64_t{entry.localHeaderOffset} + kLocalSize + U16(local + 26) + U16(local + 28);
  if (dataOffset > size || entry.compressedSize > size - dataOffset) return false;
  *offset = dataOffset;
  return true;
}

bool Archive::ExtractInto(const Entry& entry, unsigned char* into) {
  uint64_t offset;
  if (!DataOffset(entry, &offset)) return false;
  const uint32_t size = entry.uncompressedSize;
  if (entry.method == 0) {
    if (entry.compressedSize != size || (size && !source_->Read(offset, into, size))) return false;
  } else if (entry.method == 8) {
    CompressedInput input(*source_, offset, entry.compressedSize);
    Inflater inflater(memory_);
    if (!inflater.ready()) return false;
    z_stream& stream = inflater.stream();
    // Once the declared size is filled, one byte more shows an entry that
    // holds more than it declares.
    unsigned char beyond[1];
    stream.next_out = into;
    stream.avail_out = size;
    bool ok = true;
    for (;;) {
      if (!input.Feed(&stream)) {
        ok = false;
        break;
      }
      if (stream.avail_out == 0) {
        stream.next_out = beyond;
        stream.avail_out = 1;
      }
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (Corrupt(status) || stream.next_out == beyond + 1) {
        ok = false;
        break;
      }
      if (status == Z_STREAM_END) break;
      if (input.CutShort(status, stream)) {
        ok = false;
        break;
      }
    }
    if (!ok || stream.total_out != size) return false;
  } else {
    return false;
  }
  return crc32(crc32(0, nullptr, 0), into, size) == entry.crc32;
}

bool Archive::Extract(const Entry& entry, const Sink& sink) {
  uint64_t dataOffset;
  if (!DataOffset(entry, &dataOffset)) return false;

  CheckedOutput output(entry, sink);
  uint64_t offset = dataOffset;
  uint32_t left = entry.compressedSize;

  if (entry.method == 0) {
    if (entry.compressedSize != entry.uncompressedSize) return false;
    std::unique_ptr<unsigned char[]> in(new unsigned char[kChunk]);
    while (left > 0) {
      size_t n = left < kChunk ? left : kChunk;
      if (!source_->Read(offset, in.get(), n) || !output.Add(in.get(), n)) return false;
      offset += n;
      left -= static_cast<uint32_t>(n);
    }
    return output.Finish();
  }
  if (entry.method != 8) return false;

  CompressedInput input(*source_, offset, left);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kChunk]);
  Inflater inflater(memory_);
  if (!inflater.ready()) return false;
  z_stream& stream = inflater.stream();
  bool ok = true;
  for (;;) {
    if (!input.Feed(&stream)) {
      ok = false;
      break;
    }
    stream.next_out = out.get();
    stream.avail_out = kChunk;
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (Corrupt(status)) {
      ok = false;
      break;
    }
    const size_t produced = kChunk - stream.avail_out;
    if (produced && !output.Add(out.get(), produced)) {
      ok = false;
      break;
    }
    if (status == Z_STREAM_END) break;
    if (input.CutShort(status, stream)) {
      ok = false;
      break;
    }
  }
  return ok && output.Finish();
}

}  // namespace zip
