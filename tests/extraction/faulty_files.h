// The real file operations of an extraction, with failures put in as
// Windows gives them: a call fails with the error given, once, a number of
// times or always, optionally only on the test's own thread or only on
// another (the read-ahead), after a number of calls that pass.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "extraction/extraction_files.h"

namespace test {

enum class FileOp { kCreate, kWrite, kFlush, kDelete, kMove, kCreateFolder, kRemoveFolder, kRead, kReserve };

struct Fault {
  enum class Thread { kAny, kTest, kOther };
  Fault(FileOp op, std::wstring path, DWORD error, int times, Thread thread = Thread::kAny,
        int pass = 0)
      : op(op), path(std::move(path)), error(error), times(times), thread(thread), pass(pass) {}

  FileOp op;
  // Part of the call's path (a move's "from|to"); empty: any call of op.
  std::wstring path;
  DWORD error;  // never 0
  int times;  // -1: always
  Thread thread;
  int pass;  // matching calls that go through first
  // Done when it fires, before the call fails: what another program did meanwhile.
  std::function<void()> meanwhile;
};

class FaultyFiles : public extraction::Files {
 public:
  explicit FaultyFiles(std::vector<Fault> faults);
  ~FaultyFiles() override;
  // How often fault i fired.
  int fired(size_t i) const { return fired_[i]; }

  HANDLE CreateNew(const std::wstring& path) override;
  bool Write(HANDLE file, const void* data, DWORD size) override;
  bool Flush(HANDLE file) override;
  bool Delete(const std::wstring& path) override;
  bool Move(const std::wstring& from, const std::wstring& to) override;
  bool CreateFolder(const std::wstring& path) override;
  bool RemoveFolder(const std::wstring& path) override;
  void Read(void* out, const void* mapped, size_t size) override;
  std::unique_ptr<unsigned char[]> Reserve(size_t size) override;

 private:
  // The error of the fault that fires for this call, or 0.
  DWORD Fires(FileOp op, const std::wstring& path);

  std::vector<Fault> faults_;
  std::vector<int> fired_;
  const DWORD testThread_;
  CRITICAL_SECTION lock_;
  extraction::Files& real_;
};

}  // namespace test
