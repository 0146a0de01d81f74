#include "tests/extraction/faulty_files.h"

namespace test {

FaultyFiles::FaultyFiles(std::vector<Fault> faults)
    : faults_(std::move(faults)),
      fired_(faults_.size(), 0),
      testThread_(GetCurrentThreadId()),
      real_(extraction::SystemFiles()) {
  InitializeCriticalSection(&lock_);
}

FaultyFiles::~FaultyFiles() { DeleteCriticalSection(&lock_); }

DWORD FaultyFiles::Fires(FileOp op, const std::wstring& path) {
  std::function<void()> meanwhile;
  DWORD error = 0;
  EnterCriticalSection(&lock_);
  const bool onTestThread = GetCurrentThreadId() == testThread_;
  for (size_t i = 0; i < faults_.size() && !error; ++i) {
    Fault& fault = faults_[i];
    if (fault.op != op || fault.times == 0) continue;
    // Calls without a path pass an empty one, so only a fault with an empty path can match them.
    if (!fault.path.empty() && path.find(fault.path) == std::wstring::npos) continue;
    if ((fault.thread == Fault::Thread::kTest && !onTestThread) ||
        (fault.thread == Fault::Thread::kOther && onTestThread))
      continue;
    // Only calls that got past the tests above count. With pass 2 and times 1, the third matching
    // call fails and the fourth goes through.
    if (fault.pass > 0) {
      --fault.pass;
      continue;
    }
    if (fault.times > 0) --fault.times;
    ++fired_[i];
    error = fault.error;
    meanwhile = fault.meanwhile;
  }
  LeaveCriticalSection(&lock_);
  // Runs after the lock is released, so its file work holds up no other thread, and before the
  // caller's SetLastError, whose value it could otherwise overwrite.
  if (meanwhile) meanwhile();
  return error;
}

HANDLE FaultyFiles::CreateNew(const std::wstring& path) {
  if (DWORD error = Fires(FileOp::kCreate, path)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return real_.CreateNew(path);
}

bool FaultyFiles::Write(HANDLE file, const void* data, DWORD size) {
  if (DWORD error = Fires(FileOp::kWrite, L"")) {
    SetLastError(error);
    return false;
  }
  return real_.Write(file, data, size);
}

bool FaultyFiles::Flush(HANDLE file) {
  if (DWORD error = Fires(FileOp::kFlush, L"")) {
    SetLastError(error);
    return false;
  }
  return real_.Flush(file);
}

bool FaultyFiles::Delete(const std::wstring& path) {
  if (DWORD error = Fires(FileOp::kDelete, path)) {
    SetLastError(error);
    return false;
  }
  return real_.Delete(path);
}

bool FaultyFiles::Move(const std::wstring& from, const std::wstring& to) {
  // No Windows name holds a "|", so a fault can pick the source with "bad.txt|" or the target with
  // "|" before its path.
  if (DWORD error = Fires(FileOp::kMove, from + L"|" + to)) {
    SetLastError(error);
    return false;
  }
  return real_.Move(from, to);
}

bool FaultyFiles::CreateFolder(const std::wstring& path) {
  if (DWORD error = Fires(FileOp::kCreateFolder, path)) {
    SetLastError(error);
    return false;
  }
  return real_.CreateFolder(path);
}

bool FaultyFiles::RemoveFolder(const std::wstring& path) {
  if (DWORD error = Fires(FileOp::kRemoveFolder, path)) {
    SetLastError(error);
    return false;
  }
  return real_.RemoveFolder(path);
}

// A read error of the disk behind a mapped view: the copy raises an in-page
// error, as the memory manager does. Nothing here needs unwinding.
void FaultyFiles::Read(void* out, const void* mapped, size_t size) {
  if (DWORD error = Fires(FileOp::kRead, L"")) {
    // The values are 0 for a read, the address and the underlying NTSTATUS, so a kRead fault
    // carries an NTSTATUS, not a Win32 error.
    ULONG_PTR details[3] = {0, reinterpret_cast<ULONG_PTR>(mapped), error};
    RaiseException(EXCEPTION_IN_PAGE_ERROR, EXCEPTION_NONCONTINUABLE, 3, details);
  }
  real_.Read(out, mapped, size);
}

std::unique_ptr<unsigned char[]> FaultyFiles::Reserve(size_t size) {
  if (Fires(FileOp::kReserve, L"")) return nullptr;
  return real_.Reserve(size);
}

}  // namespace test
