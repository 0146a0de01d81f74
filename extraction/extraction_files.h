// The file operations of an archive's extraction, behind one seam: the
// extraction uses nothing else to make, fill, move or remove what it writes,
// or to read the archive's mapped bytes, so a test can make any one of them
// fail as Windows would.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

namespace extraction {

class Files {
 public:
  virtual ~Files() = default;
  // A new file open for writing, never one that exists; INVALID_HANDLE_VALUE
  // and the last error when it cannot be made.
  virtual HANDLE CreateNew(const std::wstring& path) = 0;
  virtual bool Write(HANDLE file, const void* data, DWORD size) = 0;
  // What was written reaches the disk before the file is given its name.
  virtual bool Flush(HANDLE file) = 0;
  virtual bool Delete(const std::wstring& path) = 0;
  // A file or folder to another name on the same volume; never replaces.
  virtual bool Move(const std::wstring& from, const std::wstring& to) = 0;
  virtual bool CreateFolder(const std::wstring& path) = 0;
  virtual bool RemoveFolder(const std::wstring& path) = 0;
  // Copies bytes out of the archive's mapped view. A read error of the disk
  // behind the view raises EXCEPTION_IN_PAGE_ERROR in here: callers guard it.
  virtual void Read(void* out, const void* mapped, size_t size) = 0;
  // Room for an entry inflated ahead of the writer, not cleared first (the
  // inflate fills it); null when there is none.
  virtual std::unique_ptr<unsigned char[]> Reserve(size_t size) = 0;
};

// The real file system.
Files& SystemFiles();

}  // namespace extraction
