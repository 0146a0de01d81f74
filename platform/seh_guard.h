// A structured-exception guard around one call into code we do not own.
//
// GCC has no __try. The guard is a small assembly thunk that registers a
// frame-based handler (x86_64: .seh_handler; i686: an FS:[0] record) around
// one call through a function pointer. A fault that the callee handles itself
// stays invisible to it. The guarded region holds no C++ objects: destructors
// between the fault and the guard would not run.
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" {
// The guarded function: its int result is handed back (one with nothing to
// answer returns 0).
typedef int (*SehGuardedFunction)(void* context);
// Decides about a fault that left the guarded call: nonzero handles it (the
// call is abandoned), zero passes it on to the next handler. It runs on the
// faulting stack during the search phase and must not throw.
typedef int (*SehFaultFilter)(DWORD exceptionCode, void* filterContext);

// Calls function(context). When it returned: its result in the low 32 bits,
// the high ones 0. When a fault left it and the filter handled it: the
// fault's code in the low 32 bits, 1 in the high ones (any 32-bit code can be
// raised, 0 included). Each call answers its own fault, also when several
// threads fault under one filter at once.
uint64_t SehGuardedCall(SehGuardedFunction function, void* context, SehFaultFilter filter,
                        void* filterContext);
}

namespace platform {

namespace seh_detail {
struct FilterRelay {
  SehFaultFilter filter;
  void* filterContext;
};
// Passes GCC's own exceptions on, asks the relay's filter about the rest.
int RelayFilter(DWORD code, void* relay);
// After a handled fault: the clean-up a stack overflow needs; always false.
bool AfterFault(uint64_t fault, DWORD* faultCode);
}  // namespace seh_detail

// SehGuardedCall, plus the clean-up a handled stack overflow needs.
// Returns true when the call returned normally; *faultCode gets the code of a
// handled fault.
inline bool GuardedCall(SehGuardedFunction function, void* context, SehFaultFilter filter,
                        void* filterContext, DWORD* faultCode = nullptr) {
  seh_detail::FilterRelay relay{filter, filterContext};
  uint64_t fault = SehGuardedCall(function, context, seh_detail::RelayFilter, &relay);
  return (fault >> 32) == 0 || seh_detail::AfterFault(fault, faultCode);
}

// The same with a filter that its owner keeps, made once: a guard on a hot
// path then builds nothing per call.
class FaultFilter {
 public:
  FaultFilter(SehFaultFilter filter, void* filterContext) : relay_{filter, filterContext} {}
  FaultFilter(const FaultFilter&) = delete;
  FaultFilter& operator=(const FaultFilter&) = delete;

  // True with *result the function's when it returned.
  bool Call(SehGuardedFunction function, void* context, int* result = nullptr,
            DWORD* faultCode = nullptr) {
    return Settle(Ask(function, context), result, faultCode);
  }

  // Call in two halves, for a hot path: Ask's answer is SehGuardedCall's,
  // whose low half alone a path may test first (0: the function returned 0,
  // or a fault of code 0 left it, which asks for no clean-up); Settle makes
  // of any answer what Call answers.
  uint64_t Ask(SehGuardedFunction function, void* context) {
    return SehGuardedCall(function, context, seh_detail::RelayFilter, &relay_);
  }
  static bool Settle(uint64_t answer, int* result, DWORD* faultCode = nullptr) {
    if ((answer >> 32) != 0) return seh_detail::AfterFault(answer, faultCode);
    if (result) *result = static_cast<int>(static_cast<uint32_t>(answer));
    return true;
  }

 private:
  seh_detail::FilterRelay relay_;
};

}  // namespace platform
