// One scoped owner for the handle kinds the launcher opens, chosen by traits.
#pragma once

#include <windows.h>

namespace platform {

// Owns one handle and closes it through Traits, which supplies the empty value, the validity test
// and the closing call. It can be moved but not copied, so two owners never close the same handle.
template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    // Release empties the other owner first; Reset then closes the handle held here before it
    // takes over the new one.
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedHandle() { Reset(); }

  bool IsValid() const { return Traits::IsValid(handle_); }
  explicit operator bool() const { return IsValid(); }
  Handle Get() const { return handle_; }

  // Gives the handle up without closing it; from here on the caller must close it.
  Handle Release() {
    Handle handle = handle_;
    handle_ = Traits::Null();
    return handle;
  }

  // Closing keeps the caller's last-error value: the caller may be about to read it.
  void Reset(Handle handle = Traits::Null()) {
    // The old handle is closed before the new one is stored, so never pass the handle already
    // held: it would be kept after being closed.
    if (Traits::IsValid(handle_)) {
      DWORD lastError = GetLastError();
      Traits::Close(handle_);
      SetLastError(lastError);
    }
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::Null();
};

struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Null() { return nullptr; }
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, many other calls as null; both count as
  // no handle and are not closed.
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};

struct LibraryTraits {
  using Handle = HMODULE;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { FreeLibrary(h); }
};

using ScopedHandleObject = ScopedHandle<KernelHandleTraits>;
using ScopedLibrary = ScopedHandle<LibraryTraits>;

}  // namespace platform
