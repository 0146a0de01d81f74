// Keeps the calling thread's last error across a call that may change it:
// logging leaves the error its caller is about to log alone. The error is
// read and set where GetLastError and SetLastError keep it, the thread's
// environment block (LastErrorValue, at the same offset since Windows NT
// 3.1), without a call: with its level off, a log line pays two moves.
#pragma once

#include <windows.h>

namespace platform {

class KeptLastError {
 public:
  KeptLastError() : value_(Read()) {}
  ~KeptLastError() { Write(value_); }
  KeptLastError(const KeptLastError&) = delete;
  KeptLastError& operator=(const KeptLastError&) = delete;

 private:
  // The block is at gs: (x86_64) or fs: (i686); the compiler's own
  // intrinsics for it trip its array-bounds warning.
#if defined(_WIN64)
#define PENNANT_LAST_ERROR "%%gs:0x68"
#else
#define PENNANT_LAST_ERROR "%%fs:0x34"
#endif
  static DWORD Read() {
    DWORD value;
    asm volatile("movl " PENNANT_LAST_ERROR ", %0" : "=r"(value));
    return value;
  }
  // No memory clobber: the block is no memory the compiler knows of, and a
  // volatile asm stays in its place among the calls around it (the
  // library's, the caller's GetLastError), so nothing else is reloaded.
  static void Write(DWORD value) {
    asm volatile("movl %0, " PENNANT_LAST_ERROR : : "r"(value));
  }
#undef PENNANT_LAST_ERROR

  DWORD value_;
};

}  // namespace platform
