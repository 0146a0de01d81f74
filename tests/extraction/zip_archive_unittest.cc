/*
 * Opens archives made by other tools, and deliberately damaged copies of one, then takes entries
 * out and compares bytes, failures and delivered counts with what is expected. Archives are read
 * from memory: a MemorySource is set up over a vector, Open reads it, and Extract or ExtractInto
 * then handles one entry at a time. Vector, source and archive are declared in that order, so each
 * outlives what is built on it. The last test installs a counting allocator to see that zlib's
 * memory is given back however an entry ends.
 */
#include "extraction/zip_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <new>

namespace {

// A file that can't be opened reads as an empty vector, with no error of its own, which is why
// several tests assert first that the bytes are not empty.
std::vector<unsigned char> Fixture(const char* name) {
  std::ifstream file(std::string(ZIP_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

// Every entry's bytes, or the names of the entries that failed.
struct Extracted {
  std::map<std::string, std::string> files;
  std::vector<std::string> failed;
};

// The two ways out of an archive: streamed to a sink, or straight into a
// block of the entry's declared size (as the inflate-ahead thread takes them).
enum class Way { kStreamed, kInto };
const Way kWays[] = {Way::kStreamed, Way::kInto};
const char* Name(Way way) { return way == Way::kStreamed ? "streamed" : "into a block"; }

// Bytes after the block that ExtractInto must never touch.
constexpr unsigned char kFence = 0xa5;
constexpr size_t kFenceSize = 64;

// ExtractInto through a block followed by a fence; false also when the fence
// was written.
bool ExtractInto(zip::Archive& archive, const zip::Entry& entry, std::string* bytes) {
  // The fence also keeps the vector from being empty: an entry of size 0 still gets a valid
  // pointer, with all 64 bytes behind it guarded.
  std::vector<unsigned char> block(entry.uncompressedSize + kFenceSize, kFence);
  const bool ok = archive.ExtractInto(entry, block.data());
  const bool fenceWhole = std::all_of(block.end() - kFenceSize, block.end(),
                                      [](unsigned char b) { return b == kFence; });
  // A broken fence is reported here under the entry's name, even when the caller expects a failure
  // and would take the false result as correct.
  EXPECT_TRUE(fenceWhole) << entry.name << ": written past its declared size";
  // Filled in on failure too; the bytes then are whatever the extraction left in the block, so
  // callers go by the result.
  bytes->assign(reinterpret_cast<const char*>(block.data()), entry.uncompressedSize);
  return ok && fenceWhole;
}

// Goes on after a failed entry, so the entries behind it are still tried. Bytes streamed before a
// failure are dropped and only the name is kept.
Extracted ExtractAll(zip::Archive& archive, Way way = Way::kStreamed) {
  Extracted out;
  for (const zip::Entry& entry : archive.entries()) {
    std::string bytes;
    bool ok = way == Way::kInto
                  ? ExtractInto(archive, entry, &bytes)
                  : archive.Extract(entry, [&bytes](const unsigned char* data, size_t size) {
                      bytes.append(reinterpret_cast<const char*>(data), size);
                      return true;
                    });
    if (ok)
      out.files[entry.name] = bytes;
    else
      out.failed.push_back(entry.name);
  }
  return out;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ZipArchive, ArchivesOfOtherTools) {
  std::string allBytes;
  for (int i = 0; i < 40; ++i)
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const std::map<std::string, std::string> expected = {
      {"docs/", ""},
      {"docs/deep/", ""},
      {"docs/readme.txt", Repeat("Pennant test archive\r\n", 20)},
      {"docs/deep/data.bin", allBytes},
      {"top.txt", "top level file"},
      {"empty.txt", ""},
  };
  for (const char* name : {"python.zip", "infozip.zip"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> bytes = Fixture(name);
    ASSERT_FALSE(bytes.empty());
    zip::MemorySource source(bytes.data(), bytes.size());
    zip::Archive archive;
    ASSERT_TRUE(archive.Open(source));
    for (Way way : kWays) {
      SCOPED_TRACE(Name(way));
      Extracted out = ExtractAll(archive, way);
      EXPECT_TRUE(out.failed.empty());
      EXPECT_EQ(expected, out.files);
    }
    for (const zip::Entry& entry : archive.entries()) {
      EXPECT_EQ(entry.name.back() == '/', entry.IsFolder());
      // 2023-11-05 14:30:20 in DOS form.
      EXPECT_EQ(((2023 - 1980) << 9) | (11 << 5) | 5, entry.dosDate) << entry.name;
      // Seconds are kept in units of two, so 20 is stored as 10: 14 << 11 is 28672, 30 << 5 is
      // 960, and with the 10 the whole is 29642.
      EXPECT_EQ((14 << 11) | (30 << 5) | (20 / 2), entry.dosTime) << entry.name;
    }
  }
}

// Entries at and just past multiples of the reader's 64 KiB output chunk, and
// streams whose last input byte goes in while output is still pending: each
// entry comes out byte for byte as the file it was made from.
TEST(ZipArchive, EntriesAcrossOutputChunks) {
  struct Case {
    const char* archive;
    const char* contentFolder;
  };
  const Case kCases[] = {
      {"chunks/python-1.zip", "chunks/content"},   {"chunks/python-6.zip", "chunks/content"},
      {"chunks/python-9.zip", "chunks/content"},   {"chunks/infozip-1.zip", "chunks/content"},
      {"chunks/infozip-6.zip", "chunks/content"},  {"chunks/infozip-9.zip", "chunks/content"},
      {"chunks/infozip-streamed.zip", "chunks/content"},
      {"pending.zip", "pending"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.archive);
    std::vector<unsigned char> bytes = Fixture(c.archive);
    ASSERT_FALSE(bytes.empty());
    zip::MemorySource source(bytes.data(), bytes.size());
    zip::Archive archive;
    ASSERT_TRUE(archive.Open(source));
    ASSERT_FALSE(archive.entries().empty());
    for (Way way : kWays) {
      SCOPED_TRACE(Name(way));
      Extracted out = ExtractAll(archive, way);
      EXPECT_EQ(std::vector<std::string>{}, out.failed);
      for (const auto& [name, data] : out.files) {
        const std::vector<unsigned char> expected =
            Fixture((std::string(c.contentFolder) + "/" + name).c_str());
        // A missing original reads as empty; stopping here keeps that apart from wrong data.
        ASSERT_FALSE(expected.empty()) << name;
        // Sizes come first, because memcmp over data.size() bytes would read past a shorter
        // original.
        EXPECT_TRUE(data.size() == expected.size() &&
                    memcmp(data.data(), expected.data(), data.size()) == 0)
            << name << ": " << data.size() << " bytes, expected " << expected.size();
      }
    }
  }
}

TEST(ZipArchive, NeverMoreThanDeclared) {
  std::vector<unsigned char> bytes = Fixture("bomb.zip");
  zip::MemorySource source(bytes.data(), bytes.size());
  zip::Archive archive;
  ASSERT_TRUE(archive.Open(source));
  size_t delivered = 0;
  EXPECT_FALSE(archive.Extract(archive.entries().at(0), [&delivered](const unsigned char*, size_t n) {
    delivered += n;
    return true;
  }));
  EXPECT_EQ(0u, delivered) << "nothing of a bad entry reaches the sink";
  std::string into;
  EXPECT_FALSE(ExtractInto(archive, archive.entries().at(0), &into));
}

// Damage to a good archive, each found before anything bad is delivered.
TEST(ZipArchive, BrokenArchives) {
  const std::vector<unsigned char> good = Fixture("python.zip");
  ASSERT_FALSE(good.empty());
  auto find = [&good](const std::vector<unsigned char>& pattern) {
    auto at = std::search(good.begin(), good.end(), pattern.begin(), pattern.end());
    return static_cast<size_t>(at - good.begin());
  };
  // A ZIP has its local headers and data first, then the directory, then the end record. The first
  // match of each signature in the undamaged archive is taken as the start of that part.
  const size_t end = find({0x50, 0x4b, 0x05, 0x06});
  const size_t central = find({0x50, 0x4b, 0x01, 0x02});
  const size_t readme = find({'d', 'o', 'c', 's', '/', 'r'});  // local name of the deflated file
  // The data follows the name directly only where the local header has no extra field, which this
  // fixture must keep to.
  const size_t readmeData = readme + strlen("docs/readme.txt");

  struct Case {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> damage;
    // True when the damage lies outside what Open checks; then docs/readme.txt alone must fail and
    // the other entries still come out.
    bool opens;
  };
  // Offsets from end are fields of the end record: 4 is the disk number, 8 and 10 the entry
  // counts, 12 to 15 the directory's size, 16 to 19 its offset. Numbers are little-endian, so 0x7f
  // in the last byte makes at least 0x7f000000. Both counts are raised together, so they still
  // agree with each other. A local header has 30 fixed bytes before the name, so readme - 30 is
  // its signature.
  const std::vector<Case> kCases = {
      {"empty", [](auto& b) { b.clear(); }, false},
      {"cut in the end record", [&](auto& b) { b.resize(end + 10); }, false},
      {"cut before the directory", [&](auto& b) { b.resize(central); }, false},
      {"directory offset past the end", [&](auto& b) { b[end + 19] = 0x7f; }, false},
      {"directory size too big", [&](auto& b) { b[end + 15] = 0x7f; }, false},
      {"entry count too high", [&](auto& b) { b[end + 8] += 1; b[end + 10] += 1; }, false},
      {"several disks", [&](auto& b) { b[end + 4] = 1; }, false},
      {"bad directory signature", [&](auto& b) { b[central + 2] = 9; }, false},
      {"deflate stream damaged", [&](auto& b) { for (int i = 0; i < 6; ++i) b[readmeData + i] ^= 0xff; }, true},
      {"bad local signature", [&](auto& b) { b[readme - 30] = 0; }, true},
      {"truncated entry data", [&](auto& b) {
         // Saved before the resize cuts it off. Only 5 bytes of the entry's data stay, and the
         // directory moves towards the start while the end record still gives its old offset.
         std::vector<unsigned char> tail(b.begin() + static_cast<long>(central), b.end());
         b.resize(readmeData + 5);
         b.insert(b.end(), tail.begin(), tail.end());
       }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = good;
    c.damage(bytes);
    zip::MemorySource source(bytes.data(), bytes.size());
    zip::Archive archive;
    bool opened = archive.Open(source);
    EXPECT_EQ(c.opens, opened);
    if (opened) {
      for (Way way : kWays) {
        SCOPED_TRACE(Name(way));
        Extracted out = ExtractAll(archive, way);
        EXPECT_EQ(std::vector<std::string>{"docs/readme.txt"}, out.failed);
      }
    }
  }
}

// The archive itself is good and stays open; the lies are in copies of its entries, so Extract has
// to check the entry it is given against the data.
TEST(ZipArchive, LyingSizesAndChecksums) {
  const std::vector<unsigned char> good = Fixture("python.zip");
  zip::MemorySource goodSource(good.data(), good.size());
  zip::Archive reference;
  ASSERT_TRUE(reference.Open(goodSource));

  struct Case {
    const char* name;
    std::function<void(zip::Entry&)> lie;
  };
  const std::vector<Case> kCases = {
      {"declares less", [](zip::Entry& e) { e.uncompressedSize -= 1; }},
      {"declares more", [](zip::Entry& e) { e.uncompressedSize += 1; }},
      {"wrong checksum", [](zip::Entry& e) { e.crc32 ^= 1; }},
      {"compressed size past the end", [](zip::Entry& e) { e.compressedSize = 0x7fffffff; }},
      {"compressed size too small", [](zip::Entry& e) { e.compressedSize = 3; }},
      {"header offset past the end", [](zip::Entry& e) { e.localHeaderOffset = 0x7fffffff; }},
      {"unknown method", [](zip::Entry& e) { e.method = 12; }},
      {"encrypted", [](zip::Entry& e) { e.flags |= 1; }},
  };
  for (const Case& c : kCases) {
    for (const zip::Entry& original : reference.entries()) {
      // An entry without data can't declare less than it has, and a compressed size of 3 would not
      // be too small for it.
      if (original.IsFolder() || original.uncompressedSize == 0) continue;
      SCOPED_TRACE(testing::Message() << c.name << ": " << original.name);
      zip::Entry lying = original;
      c.lie(lying);
      size_t delivered = 0;
      EXPECT_FALSE(reference.Extract(lying, [&delivered](const unsigned char*, size_t n) {
        delivered += n;
        return true;
      }));
      // A stored entry may hand out all but its last chunk before the check fails;
      // these entries are one chunk, so nothing at all.
      EXPECT_EQ(0u, delivered);
      std::string into;
      EXPECT_FALSE(ExtractInto(reference, lying, &into));
    }
  }
}

TEST(ZipArchive, SinkCanStopTheExtraction) {
  const std::vector<unsigned char> good = Fixture("python.zip");
  zip::MemorySource source(good.data(), good.size());
  zip::Archive archive;
  ASSERT_TRUE(archive.Open(source));
  for (const zip::Entry& entry : archive.entries()) {
    if (entry.uncompressedSize > 0) {
      EXPECT_FALSE(archive.Extract(entry, [](const unsigned char*, size_t) { return false; }));
    }
  }
}

// zlib's memory for an entry, counted; the allocation numbered failAt fails.
struct CountedMemory {
  int allocations = 0;
  int releases = 0;
  // Requests are numbered from 1, so the default 0 never matches and none is made to fail.
  int failAt = 0;
  // The count goes up before the test, so a refused request is counted although it leaves nothing
  // to release. zlib takes the null as out of memory.
  static void* Allocate(void* self, unsigned items, unsigned size) {
    auto* memory = static_cast<CountedMemory*>(self);
    if (++memory->allocations == memory->failAt) return nullptr;
    return calloc(items, size);
  }
  static void Release(void* self, void* address) {
    ++static_cast<CountedMemory*>(self)->releases;
    free(address);
  }
  // The result points back to this object, which must outlive each extraction that uses it. A test
  // with a new counter therefore installs it before it extracts again.
  zip::InflateMemory Seam() { return {&Allocate, &Release, this}; }
};

// Running out of memory while inflating is no corrupt entry, and whichever
// way an entry is left (its end, a corrupt entry, a throw from the sink, no
// memory), zlib's state is freed.
TEST(ZipArchive, InflateMemoryIsFreedAndItsLackIsNoCorruptEntry) {
  const std::vector<unsigned char> good = Fixture("python.zip");
  zip::MemorySource source(good.data(), good.size());
  zip::Archive archive;
  ASSERT_TRUE(archive.Open(source));
  // Method 8 is deflate. A stored entry needs no inflating and would not reach the failing
  // allocation.
  const auto deflated = std::find_if(archive.entries().begin(), archive.entries().end(),
                                     [](const zip::Entry& e) { return e.method == 8; });
  ASSERT_NE(archive.entries().end(), deflated);
  for (Way way : kWays) {
    // zlib asks twice for an entry: its state (at init), its window (at the first inflate).
    for (int failAt : {1, 2}) {
      CountedMemory memory;
      memory.failAt = failAt;
      archive.SetInflateMemory(memory.Seam());
      std::string bytes;
      EXPECT_THROW(way == Way::kInto ? ExtractInto(archive, *deflated, &bytes)
                                     : archive.Extract(*deflated, [](const unsigned char*, size_t) {
                                         return true;
                                       }),
                   std::bad_alloc)
          << Name(way) << ", allocation " << failAt << " fails";
      // The refused request leaves nothing to free. With failAt 1 that is 1 - 1 = 0 releases; with
      // failAt 2 it is 2 - 1 = 1, the state obtained at init.
      EXPECT_EQ(memory.allocations - 1, memory.releases) << Name(way) << ", " << failAt;
    }
    CountedMemory memory;
    archive.SetInflateMemory(memory.Seam());
    EXPECT_EQ(std::vector<std::string>{}, ExtractAll(archive, way).failed) << Name(way);
    // Without this the equality below would also hold at 0 and 0, with the counter never used.
    EXPECT_GT(memory.allocations, 0);
    EXPECT_EQ(memory.allocations, memory.releases) << Name(way) << ": every entry ended";
  }
  CountedMemory memory;
  archive.SetInflateMemory(memory.Seam());
  // The body has no return statement, so bool is spelled out; void would be deduced otherwise. The
  // counter refuses nothing here, so the bad_alloc expected is the sink's own, passed through.
  EXPECT_THROW(archive.Extract(*deflated, [](const unsigned char*, size_t) -> bool {
                 throw std::bad_alloc();
               }),
               std::bad_alloc);
  EXPECT_EQ(memory.allocations, memory.releases) << "a throw from the sink ends the inflate too";
}

}  // namespace
