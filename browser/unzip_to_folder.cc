#include "browser/unzip_to_folder.h"

#include <windows.h>

#include "browser/zip_archive.h"
#include "platform/scoped_handle.h"

namespace {

constexpr size_t kMaxTargetLength = 259;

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

// The entry's date and time, stored as local time, as a file time.
bool EntryTime(const zip::Entry& entry, FILETIME* time) {
  FILETIME local;
  return DosDateTimeToFileTime(entry.dosDate, entry.dosTime, &local) &&
         LocalFileTimeToFileTime(&local, time);
}

bool ExtractFile(zip::Archive& archive, const zip::Entry& entry, const std::wstring& target) {
  // Written under a temporary name beside the target and moved into place once
  // whole: a target that exists is never written again, so it must never be
  // left half-written.
  std::wstring folder = target.substr(0, target.find_last_of(L'\\') + 1);
  wchar_t temporary[MAX_PATH];
  if (!GetTempFileNameW(folder.c_str(), L"pnz", 0, temporary)) return false;
  bool ok;
  {
    platform::ScopedHandleObject file(CreateFileW(temporary, GENERIC_WRITE, 0, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ok = file.IsValid() &&
         archive.Extract(entry, [&file](const unsigned char* data, size_t size) {
           DWORD written = 0;
           return WriteFile(file.Get(), data, static_cast<DWORD>(size), &written, nullptr) &&
                  written == size;
         });
    FILETIME time;
    if (ok && EntryTime(entry, &time)) SetFileTime(file.Get(), &time, &time, &time);
  }
  ok = ok && MoveFileExW(temporary, target.c_str(), MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temporary);
  return ok;
}

}  // namespace

bool UnzipToFolder(const std::wstring& archivePath, const std::wstring& folder) {
  platform::ScopedHandleObject file(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  FileSource source(file.Get());
  zip::Archive archive;
  if (!archive.Open(source)) return false;

  std::wstring root = folder;
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  RemoveDirectoryW(root.c_str());  // only when empty: content stays
  CreateDirectoryW(root.c_str(), nullptr);
  root += L'\\';

  for (const zip::Entry& entry : archive.entries()) {
    if (zip::IsUnsafeName(entry.name)) continue;
    std::wstring name = FromAnsi(entry.name);
    if (name.empty()) continue;
    for (wchar_t& c : name)
      if (c == L'/') c = L'\\';
    std::wstring target = root + name;
    if (entry.IsFolder()) target.pop_back();
    if (target.size() > kMaxTargetLength) return false;
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (entry.IsFolder()) {
      if (!CreateDirectoryW(target.c_str(), nullptr)) return false;
    } else if (!ExtractFile(archive, entry, target)) {
      return false;
    }
  }
  return true;
}
