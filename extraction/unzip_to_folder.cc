#include "extraction/unzip_to_folder.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "extraction/entry_name.h"
#include "extraction/inflate_ahead.h"
#include "extraction/staging_folder.h"
#include "extraction/zip_archive.h"
#include "platform/scoped_handle.h"
#include "platform/seh_guard.h"

namespace {

using extraction::Files;

constexpr size_t kMaxTargetLength = 259;
constexpr size_t kInflateAheadBytes = 4 << 20;
// A scanner or the indexer opens every fresh file for a moment; a move that
// meets one is tried again for about a second.
constexpr int kMoveAttempts = 10;
constexpr DWORD kMoveRetryMs = 100;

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

  const unsigned char* data() const { return static_cast<const unsigned char*>(view_); }
  size_t size() const { return size_; }

 private:
  void* view_ = nullptr;
  size_t size_ = 0;
};

struct MappedRead {
  Files* files;
  void* out;
  const unsigned char* from;
  size_t size;
  static int Run(void* self) {
    auto* read = static_cast<MappedRead*>(self);
    read->files->Read(read->out, read->from, read->size);
    return 0;
  }
};

int OnlyInPageErrors(DWORD code, void*) { return code == EXCEPTION_IN_PAGE_ERROR; }

// The mapped archive as a source that two threads may read at once. A disk or
// network error behind the view raises an in-page error inside the copy; the
// guard turns it into a failed read, as ReadFile would have answered.
class MappedSource : public zip::ByteSource {
 public:
  MappedSource(const MappedArchive& mapped, Files& files) : mapped_(mapped), files_(files) {}
  uint64_t Size() const override { return mapped_.size(); }
  bool Read(uint64_t offset, void* out, size_t size) override {
    if (offset > mapped_.size() || size > mapped_.size() - offset) return false;
    if (size == 0) return true;
    MappedRead read{&files_, out, mapped_.data() + offset, size};
    return platform::GuardedCall(&MappedRead::Run, &read, &OnlyInPageErrors, nullptr);
  }

 private:
  const MappedArchive& mapped_;
  Files& files_;
};

// The entry's date and time, stored as local time, as a file time.
bool EntryTime(const zip::Entry& entry, FILETIME* time) {
  FILETIME local;
  return DosDateTimeToFileTime(entry.dosDate, entry.dosTime, &local) &&
         LocalFileTimeToFileTime(&local, time);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Errors of a file that someone else holds open for a moment.
bool IsTransient(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

enum class Placed { kWritten, kThere, kFailed };
enum class Moved { kMoved, kTargetExists, kFailed };

class Extraction {
 public:
  Extraction(zip::Archive& archive, std::wstring root, bool sourceAllowsTwoReaders, Files& files)
      : archive_(archive),
        root_(std::move(root)),
        sourceAllowsTwoReaders_(sourceAllowsTwoReaders),
        files_(files) {}

  // True when every entry was extracted or skipped; stops at the first failure.
  bool Run() {
    extraction::RemoveAbandonedStaging(files_, root_);
    const bool fresh = !Exists(root_);
    scratch_ = extraction::NewStagingFolder(root_);
    if (!scratch_.empty() && !files_.CreateFolder(scratch_)) scratch_.clear();
    bool ok;
    // Only a folder that does not exist yet is staged whole: the files of one
    // that does are merged in one by one, never written again.
    if (fresh && !scratch_.empty() && files_.CreateFolder(Tree())) {
      ok = Stage();
    } else {
      files_.CreateFolder(root_);
      ok = ExtractAll(root_, nullptr);
    }
    if (!scratch_.empty()) extraction::RemoveTree(files_, scratch_);
    return ok;
  }

 private:
  struct Staged {
    std::wstring name;  // below the folder
    bool folder;
  };

  // The staged copy of the folder, published by one move.
  std::wstring Tree() const { return scratch_ + L"\\tree"; }

  bool Stage() {
    bool ok;
    {
      // Inflating the next entries overlaps with writing this one. A few
      // megabytes ahead at most: the launcher's memory stays small.
      std::unique_ptr<zip::InflateAhead> ahead;
      if (sourceAllowsTwoReaders_)
        ahead.reset(new zip::InflateAhead(archive_, kInflateAheadBytes, files_));
      ok = ExtractAll(Tree(), ahead.get());
    }
    // What was extracted whole is published also after a failure, as the
    // merge would have left it.
    if (!wrongFileStaged_ && MoveIntoPlace(Tree(), root_) == Moved::kMoved) return ok;
    // Another launcher published the folder meanwhile, the move stays
    // refused, or a wrong file is in it: the staged files that are whole go
    // in one by one, never replacing any.
    return MoveStagedIn() && ok;
  }

  bool MoveStagedIn() {
    if (!Exists(root_) && !files_.CreateFolder(root_) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
    for (const Staged& staged : staged_) {
      const std::wstring target = root_ + L'\\' + staged.name;
      const bool placed = staged.folder
                              ? PlaceFolder(target) != Placed::kFailed
                              : MoveIntoPlace(Tree() + L'\\' + staged.name, target) != Moved::kFailed;
      if (!placed) return false;
    }
    return true;
  }

  // Entries strictly in order; every one is released from the read-ahead
  // once passed, taken or not.
  bool ExtractAll(const std::wstring& folder, zip::InflateAhead* ahead) {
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
      const std::wstring name = extraction::RelativeTarget(FromAnsi(entry.name));
      if (name.empty()) continue;
      // The rule is the published target's length.
      if (root_.size() + 1 + name.size() > kMaxTargetLength) return false;
      const std::wstring target = folder + L'\\' + name;
      const Placed placed = entry.IsFolder()   ? PlaceFolder(target)
                            : folder == root_ ? PlaceFile(ahead, index, target)
                                              : StageFile(ahead, index, target);
      if (placed == Placed::kFailed) return false;
      if (placed == Placed::kWritten) staged_.push_back({name, entry.IsFolder()});
    }
    return true;
  }

  Placed PlaceFolder(const std::wstring& target) {
    if (Exists(target)) return Placed::kThere;
    if (files_.CreateFolder(target)) return Placed::kWritten;
    return GetLastError() == ERROR_ALREADY_EXISTS ? Placed::kThere : Placed::kFailed;
  }

  // Into the staged folder, which nobody else sees: made under its own name.
  // An entry that fails is deleted, or at least moved out of the folder; if
  // neither can be done the folder is never published whole.
  Placed StageFile(zip::InflateAhead* ahead, size_t index, const std::wstring& target) {
    HANDLE created = files_.CreateNew(target);
    if (created == INVALID_HANDLE_VALUE)
      return GetLastError() == ERROR_FILE_EXISTS ? Placed::kThere : Placed::kFailed;
    bool whole;
    {
      platform::ScopedHandleObject file(created);
      whole = WriteEntry(ahead, index, file.Get());
    }
    if (whole) return Placed::kWritten;
    if (!files_.Delete(target) && !files_.Move(target, PartName(target))) wrongFileStaged_ = true;
    return Placed::kFailed;
  }

  // Into the folder itself: written under a name of the staging folder and
  // moved to its own name once whole and checked. A target that exists is
  // never written again, so it must never be there half-written or wrong.
  Placed PlaceFile(zip::InflateAhead* ahead, size_t index, const std::wstring& target) {
    if (Exists(target)) return Placed::kThere;
    const std::wstring part = PartName(target);
    bool whole;
    {
      platform::ScopedHandleObject file(files_.CreateNew(part));
      if (!file) return Placed::kFailed;
      whole = WriteEntry(ahead, index, file.Get());
    }
    const Moved moved = whole ? MoveIntoPlace(part, target) : Moved::kFailed;
    if (moved != Moved::kMoved) files_.Delete(part);
    // Another launcher placed the same file meanwhile, whole as ours.
    if (moved == Moved::kTargetExists) return Placed::kThere;
    return moved == Moved::kMoved ? Placed::kWritten : Placed::kFailed;
  }

  std::wstring PartName(const std::wstring& target) {
    wchar_t number[24];
    swprintf(number, 24, L"%lx", static_cast<unsigned long>(++parts_));
    if (!scratch_.empty()) return scratch_ + L"\\part" + number;
    wchar_t owner[16];
    swprintf(owner, 16, L"%lx.", GetCurrentProcessId());
    return target + L".~pnz" + owner + number;
  }

  Moved MoveIntoPlace(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 1;; ++attempt) {
      if (files_.Move(from, to)) return Moved::kMoved;
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || Exists(to))
        return Moved::kTargetExists;
      if (!IsTransient(error) || attempt == kMoveAttempts) return Moved::kFailed;
      Sleep(kMoveRetryMs);
    }
  }

  bool WriteAll(HANDLE file, const unsigned char* data, size_t size) {
    return files_.Write(file, data, static_cast<DWORD>(size));
  }

  // Writes the entry into a file that is already created; false when the
  // entry is corrupt or a write fails. The bytes go out in writes of up to
  // 1 MiB: a write costs a system call whatever its size.
  bool WriteEntry(zip::InflateAhead* ahead, size_t index, HANDLE file) {
    constexpr size_t kWriteSize = 1 << 20;
    const zip::Entry& entry = archive_.entries()[index];
    const unsigned char* inflated = nullptr;
    auto taken = ahead ? ahead->Take(index, &inflated) : zip::InflateAhead::Result::kNotAhead;
    bool ok;
    if (taken == zip::InflateAhead::Result::kCorrupt) return false;
    if (taken == zip::InflateAhead::Result::kBytes) {
      ok = entry.uncompressedSize == 0 || WriteAll(file, inflated, entry.uncompressedSize);
    } else {
      static thread_local std::vector<unsigned char> pending;
      pending.clear();
      pending.reserve(kWriteSize);
      auto flush = [this, file]() {
        bool flushed = pending.empty() || WriteAll(file, pending.data(), pending.size());
        pending.clear();
        return flushed;
      };
      ok = archive_.Extract(entry,
                            [this, &flush, file](const unsigned char* data, size_t size) {
                              if (pending.size() + size > kWriteSize && !flush()) return false;
                              if (size >= kWriteSize) return WriteAll(file, data, size);
                              pending.insert(pending.end(), data, data + size);
                              return true;
                            }) &&
           flush();
      pending.clear();
    }
    FILETIME time;
    if (ok && EntryTime(entry, &time)) SetFileTime(file, &time, &time, &time);
    // On disk before the file is published (its move, or the staging
    // folder's): a target that exists is never written again, so a power cut
    // must not leave it there with zeros for data.
    return ok && files_.Flush(file);
  }

  zip::Archive& archive_;
  const std::wstring root_;
  const bool sourceAllowsTwoReaders_;
  Files& files_;
  std::wstring scratch_;  // the staging folder, long form; empty when there is none
  std::vector<Staged> staged_;
  unsigned long parts_ = 0;
  bool wrongFileStaged_ = false;
};

}  // namespace

bool UnzipToFolder(const std::wstring& archivePath, const std::wstring& folder) {
  return UnzipToFolder(archivePath, folder, extraction::SystemFiles());
}

bool UnzipToFolder(const std::wstring& archivePath, const std::wstring& folder, Files& files) {
  platform::ScopedHandleObject file(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  try {
    MappedArchive mapped(file.Get());
    FileSource fileSource(file.Get());
    MappedSource mappedSource(mapped, files);
    zip::ByteSource& source = mapped.data() ? static_cast<zip::ByteSource&>(mappedSource)
                                            : static_cast<zip::ByteSource&>(fileSource);
    zip::Archive archive;
    if (!archive.Open(source)) return false;

    std::wstring root = folder;
    if (!root.empty() && root.back() == L'\\') root.pop_back();
    files.RemoveFolder(root);  // only when empty: content stays
    return Extraction(archive, root, mapped.data() != nullptr, files).Run();
  } catch (const std::bad_alloc&) {
    // Out of memory is a failed extraction; a staging folder left behind is
    // removed by a later one.
    return false;
  }
}
