#include "extraction/extraction_files.h"

#include <cstring>
#include <new>

namespace extraction {
namespace {

class SystemFileOperations : public Files {
 public:
  HANDLE CreateNew(const std::wstring& path) override {
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }
  bool Write(HANDLE file, const void* data, DWORD size) override {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
  }
  bool Flush(HANDLE file) override { return FlushFileBuffers(file) != FALSE; }
  bool Delete(const std::wstring& path) override { return DeleteFileW(path.c_str()) != FALSE; }
  bool Move(const std::wstring& from, const std::wstring& to) override {
    return MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE;
  }
  bool CreateFolder(const std::wstring& path) override {
    return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
  }
  bool RemoveFolder(const std::wstring& path) override {
    return RemoveDirectoryW(path.c_str()) != FALSE;
  }
  void Read(void* out, const void* mapped, size_t size) override { memcpy(out, mapped, size); }
  std::unique_ptr<unsigned char[]> Reserve(size_t size) override {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size ? size : 1]);
  }
};

}  // namespace

Files& SystemFiles() {
  static SystemFileOperations files;
  return files;
}

}  // namespace extraction
