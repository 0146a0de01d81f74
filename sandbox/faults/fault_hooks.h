// The fault injector's hooks: one entry per fallible function it can make
// fail, with the value that function documents for a failure.
#pragma once

#include <windows.h>

#include <type_traits>

namespace faults {

// How a function says it failed.
enum class Failure {
  kFalse,          // FALSE or 0 or null, and the last error set
  kInvalidHandle,  // INVALID_HANDLE_VALUE, and the last error set
  kMinusOne,       // (DWORD)-1 or -1 (WAIT_FAILED, INVALID_FILE_ATTRIBUTES, ...), and the last error set
  kStatus,         // the error itself is the result (LSTATUS, a Win32 error code, an NTSTATUS)
  kHresult,        // an HRESULT: the error as given when it is one, else HRESULT_FROM_WIN32
  kErrno,          // null with errno ENOMEM (the C runtime's allocators)
};

struct Hook {
  const char* library;  // as the import names it: "KERNEL32.dll"
  const char* name;     // "CreateFileW", or "IShellLinkW::SetPath" for a COM method
  const char* family;   // what the trace table groups it under
  Failure failure;
  DWORD defaultError;   // the last error (or status, or HRESULT) a failure gives unless the world says
  void* wrapper;        // what the launcher calls instead
  void* real;           // the real function, once found
  volatile LONG calls;  // the launcher's calls so far
  volatile LONG failing;         // every call fails from now on (a persistent fault)
  volatile LONG failingError;    // with this error
};

// Every hook, ending with a null.
extern Hook* const g_hooks[];

// Called by each wrapper: whether this call (the caller's return address)
// fails. Counts the call and records it, with the names it was given (its
// first two text arguments: a path, a key, a mutex's name; "objects" in the
// record); on a failure sets *error to the error to give.
bool ShouldFail(Hook& hook, void* returnAddress, DWORD* error, const wchar_t* first = nullptr,
                const wchar_t* second = nullptr);

// The first two text arguments of a call. A resource's or a class's name
// may be a number in a pointer's place (MAKEINTRESOURCE): never read.
struct CallTexts {
  const wchar_t* first = nullptr;
  const wchar_t* second = nullptr;
};
template <typename T>
void AddText(CallTexts& texts, T value) {
  if constexpr (std::is_same_v<T, const wchar_t*>) {
    if (reinterpret_cast<ULONG_PTR>(value) < 0x10000) return;
    if (!texts.first) texts.first = value;
    else if (!texts.second) texts.second = value;
  }
}

// The failure value a function of result type R (an integer, a handle or a
// pointer) gives.
template <typename R>
R FailureValue(Failure failure, DWORD error) {
  switch (failure) {
    case Failure::kInvalidHandle:
      return (R)(reinterpret_cast<ULONG_PTR>(INVALID_HANDLE_VALUE));
    case Failure::kMinusOne:
      return (R)(~ULONG_PTR{0});
    case Failure::kStatus:
      return (R)(ULONG_PTR{error});
    case Failure::kHresult:
      return (R)(ULONG_PTR{(error & 0x80000000u) ? error : static_cast<DWORD>(HRESULT_FROM_WIN32(error))});
    default:
      return (R)(ULONG_PTR{0});
  }
}

// Gives the failure's side effects: the last error or errno.
void SetFailureError(Failure failure, DWORD error);

template <typename F>
struct Wrap;

// A wrapper of the same type as the function it stands for: __stdcall
// functions (WINAPI, STDMETHODCALLTYPE) and __cdecl ones (the C runtime).
#define FAULTS_WRAP(CONVENTION)                                                  \
  template <typename R, typename... A>                                           \
  struct Wrap<R(CONVENTION*)(A...)> {                                            \
    template <Hook* H>                                                           \
    static R CONVENTION Call(A... arguments) {                                   \
      DWORD error;                                                               \
      CallTexts texts;                                                           \
      (AddText(texts, arguments), ...);                                          \
      if (ShouldFail(*H, __builtin_return_address(0), &error, texts.first,       \
                     texts.second)) {                                            \
        SetFailureError(H->failure, error);                                      \
        return FailureValue<R>(H->failure, error);                               \
      }                                                                          \
      return reinterpret_cast<R(CONVENTION*)(A...)>(H->real)(arguments...);      \
    }                                                                            \
  };
FAULTS_WRAP(__stdcall)
#if !defined(_WIN64)
FAULTS_WRAP(__cdecl)
#endif
#undef FAULTS_WRAP

}  // namespace faults
