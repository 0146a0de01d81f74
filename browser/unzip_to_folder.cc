#include "browser/unzip_to_folder.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <vector>

#include "browser/inflate_ahead.h"
#include "browser/zip_archive.h"
#include "platform/scoped_handle.h"

namespace {

constexpr size_t kMaxTargetLength = 259;
constexpr size_t kInflateAheadBytes = 4 << 20;

class FileSource : public zip::ByteSource {
 public:
  explicit FileSource(HANDLE file) : file_(file) {
    LARGE_INTEGER size{};
    size_ = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t size) override {
    if (offset > size_ || size > size_ - offset) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_, position, nullptr, FILE_BEGIN)) return false;
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
      DWORD chunk = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
      DWORD read = 0;
      if (!ReadFile(file_, bytes, chunk, &read, nullptr) || read == 0) return false;
      bytes += read;
      size -= read;
    }
    return true;
  }

 private:
  HANDLE file_;
  uint64_t size_ = 0;
};

std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return {};
  int chars = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (chars <= 0) return {};
  std::wstring wide(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], chars);
  return wide;
}

// The whole archive as memory: one mapping instead of a seek and a read per
// chunk. The file stays open without write sharing, so nobody can change it
// under the view.
class MappedArchive {
 public:
  explicit MappedArchive(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 ||
        static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX)
      return;
    platform::ScopedHandleObject mapping(
        CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return;
    view_ = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    if (view_) size_ = static_cast<size_t>(size.QuadPart);
  }
  ~MappedArchive() {
    if (view_) UnmapViewOfFile(view_);
  }
  MappedArchive(const MappedArchive&) = delete;
  MappedArchive& operator=(const MappedArchive&) = delete;

  const void* data() const { return view_; }
  size_t size() const { return size_; }

 private:
  void* view_ = nullptr;
  size_t size_ = 0;
};

// The entry's date and time, stored as local time, as a file time.
bool EntryTime(const zip::Entry& entry, FILETIME* time) {
  FILETIME local;
  return DosDateTimeToFileTime(entry.dosDate, entry.dosTime, &local) &&
         LocalFileTimeToFileTime(&local, time);
}

// Where an entry's bytes come from: inflated ahead on another thread when
// there is such a thread, else inflated here.
struct EntryBytes {
  zip::Archive& archive;
  zip::InflateAhead* ahead;  // may be null
  size_t index;
  const zip::Entry& entry;
};

bool WriteAll(HANDLE file, const unsigned char* data, size_t size) {
  DWORD written = 0;
  return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

// Writes the entry into a file that is already created; false when the entry
// is corrupt or a write fails. The bytes go out in writes of up to 1 MiB: a
// write costs a system call whatever its size.
bool WriteEntry(const EntryBytes& source, HANDLE file) {
  constexpr size_t kWriteSize = 1 << 20;
  const std::vector<unsigned char>* inflated = nullptr;
  auto ahead = source.ahead ? source.ahead->Take(source.index, &inflated)
                            : zip::InflateAhead::Result::kNotAhead;
  bool ok;
  if (ahead == zip::InflateAhead::Result::kCorrupt) return false;
  if (ahead == zip::InflateAhead::Result::kBytes) {
    ok = inflated->empty() || WriteAll(file, inflated->data(), inflated->size());
  } else {
    static thread_local std::vector<unsigned char> pending;
    pending.clear();
    pending.reserve(kWriteSize);
    auto flush = [file]() {
      bool flushed = pending.empty() || WriteAll(file, pending.data(), pending.size());
      pending.clear();
      return flushed;
    };
    ok = source.archive.Extract(source.entry,
                                [&flush, file](const unsigned char* data, size_t size) {
                                  if (pending.size() + size > kWriteSize && !flush()) return false;
                                  if (size >= kWriteSize) return WriteAll(file, data, size);
                                  pending.insert(pending.end(), data, data + size);
                                  return true;
                                }) &&
         flush();
    pending.clear();
  }
  FILETIME time;
  if (ok && EntryTime(source.entry, &time)) SetFileTime(file, &time, &time, &time);
  return ok;
}

enum class Placed { kWritten, kThere, kFailed };

// Into a folder that may hold files already: written under a temporary name
// beside the target and moved into place once whole. A target that exists is
// never written again, so it must never be left half-written.
Placed ExtractBesideTarget(const EntryBytes& source, const std::wstring& target) {
  const zip::Entry& entry = source.entry;
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return Placed::kThere;
  if (entry.IsFolder())
    return CreateDirectoryW(target.c_str(), nullptr) ? Placed::kWritten : Placed::kFailed;
  std::wstring folder = target.substr(0, target.find_last_of(L'\\') + 1);
  wchar_t temporary[MAX_PATH];
  if (!GetTempFileNameW(folder.c_str(), L"pnz", 0, temporary)) return Placed::kFailed;
  bool ok;
  {
    platform::ScopedHandleObject file(CreateFileW(temporary, GENERIC_WRITE, 0, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ok = file.IsValid() && WriteEntry(source, file.Get());
  }
  ok = ok && MoveFileExW(temporary, target.c_str(), MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temporary);
  return ok ? Placed::kWritten : Placed::kFailed;
}

// Into a staging folder of our own that nobody else sees: each file is made
// under its own name, and only the move of the whole folder publishes them.
Placed ExtractIntoStaging(const EntryBytes& source, const std::wstring& target) {
  const zip::Entry& entry = source.entry;
  if (entry.IsFolder()) {
    if (CreateDirectoryW(target.c_str(), nullptr)) return Placed::kWritten;
    return GetLastError() == ERROR_ALREADY_EXISTS ? Placed::kThere : Placed::kFailed;
  }
  HANDLE created = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_EXISTS ? Placed::kThere : Placed::kFailed;
  bool ok;
  {
    platform::ScopedHandleObject file(created);
    ok = WriteEntry(source, file.Get());
  }
  if (!ok) DeleteFileW(target.c_str());
  return ok ? Placed::kWritten : Placed::kFailed;
}

// A staging folder beside the target: same volume, so publishing is one move.
// Its paths are given in the long form, since its name is longer than the
// target's and the 259-character rule is the target's. Empty when the target
// is not a plain drive path.
std::wstring StagingFolder(const std::wstring& root) {
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(root.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH || full[1] != L':' || full[2] != L'\\') return {};
  static volatile LONG extractions = 0;
  wchar_t suffix[40];
  swprintf(suffix, 40, L".~pnz%lx.%lx.%lx", GetCurrentProcessId(), GetTickCount(),
           static_cast<unsigned long>(InterlockedIncrement(&extractions)));
  return std::wstring(L"\\\\?\\") + full + suffix;
}

class Extraction {
 public:
  Extraction(zip::Archive& archive, std::wstring root, bool sourceAllowsTwoReaders)
      : archive_(archive), root_(std::move(root)), sourceAllowsTwoReaders_(sourceAllowsTwoReaders) {}

  // True when every entry was extracted or skipped; stops at the first failure.
  bool Run() {
    // Only a folder that does not exist yet is staged: the files of one that
    // does are merged in one by one, never written again.
    std::wstring staging;
    if (GetFileAttributesW(root_.c_str()) == INVALID_FILE_ATTRIBUTES) staging = StagingFolder(root_);
    if (staging.empty() || !CreateDirectoryW(staging.c_str(), nullptr)) {
      CreateDirectoryW(root_.c_str(), nullptr);
      return ExtractAll(root_, ExtractBesideTarget);
    }
    bool ok;
    {
      // Inflating the next entries overlaps with writing this one. A few
      // megabytes ahead at most: the launcher's memory stays small.
      std::unique_ptr<zip::InflateAhead> ahead;
      if (sourceAllowsTwoReaders_) ahead.reset(new zip::InflateAhead(archive_, kInflateAheadBytes));
      ok = ExtractAll(staging, ExtractIntoStaging, ahead.get());
    }
    // What was extracted whole is published also after a failure, as the
    // merge would have left it.
    if (MoveFileExW(staging.c_str(), root_.c_str(), 0)) return ok;
    // Another launcher published the folder meanwhile: merge into it instead.
    RemoveStaged(staging);
    return ExtractAll(root_, ExtractBesideTarget);
  }

 private:
  using Extractor = Placed (*)(const EntryBytes&, const std::wstring&);

  // Entries strictly in order; every one is released from the read-ahead
  // once passed, taken or not.
  bool ExtractAll(const std::wstring& folder, Extractor extract, zip::InflateAhead* ahead = nullptr) {
    staged_.clear();
    const std::vector<zip::Entry>& entries = archive_.entries();
    for (size_t index = 0; index < entries.size(); ++index) {
      struct Passed {
        zip::InflateAhead* ahead;
        size_t index;
        ~Passed() {
          if (ahead) ahead->Release(index);
        }
      } passed{ahead, index};
      const zip::Entry& entry = entries[index];
      if (zip::IsUnsafeName(entry.name)) continue;
      std::wstring name = FromAnsi(entry.name);
      if (name.empty()) continue;
      for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
      if (entry.IsFolder()) name.pop_back();
      // The rule is the published target's length.
      if (root_.size() + 1 + name.size() > kMaxTargetLength) return false;
      std::wstring target = folder + L'\\' + name;
      Placed placed = extract(EntryBytes{archive_, ahead, index, entry}, target);
      if (placed == Placed::kFailed) return false;
      if (placed == Placed::kWritten) staged_.push_back(target);
    }
    return true;
  }

  // Newest first, so that each folder is empty when its turn comes.
  void RemoveStaged(const std::wstring& staging) {
    for (auto it = staged_.rbegin(); it != staged_.rend(); ++it)
      if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(staging.c_str());
  }

  zip::Archive& archive_;
  const std::wstring root_;
  const bool sourceAllowsTwoReaders_;
  std::vector<std::wstring> staged_;
};

}  // namespace

bool UnzipToFolder(const std::wstring& archivePath, const std::wstring& folder) {
  platform::ScopedHandleObject file(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  MappedArchive mapped(file.Get());
  FileSource fileSource(file.Get());
  zip::MemorySource memorySource(mapped.data(), mapped.size());
  zip::ByteSource& source = mapped.data() ? static_cast<zip::ByteSource&>(memorySource)
                                          : static_cast<zip::ByteSource&>(fileSource);
  zip::Archive archive;
  if (!archive.Open(source)) return false;

  std::wstring root = folder;
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  RemoveDirectoryW(root.c_str());  // only when empty: content stays
  return Extraction(archive, root, mapped.data() != nullptr).Run();
}
