// A structured-exception guard around one call into code we do not own.
//
// GCC has no __try. The guard is a small assembly thunk that registers a
// frame-based handler (x86_64: .seh_handler; i686: an FS:[0] record) around
// one call through a function pointer. A fault that the callee handles itself
// stays invisible to it. The guarded region holds no C++ objects: destructors
// between the fault and the guard would not run.
#pragma once

#include <windows.h>

extern "C" {
typedef void (*SehGuardedFunction)(void* context);
// Decides about a fault that left the guarded call: nonzero handles it (the
// call is abandoned), zero passes it on to the next handler. It runs on the
// faulting stack during the search phase and must not throw.
typedef int (*SehFaultFilter)(DWORD exceptionCode, void* filterContext);

// Calls function(context). Returns 1 when it returned, 0 when a fault left it
// and the filter handled it.
int SehGuardedCall(SehGuardedFunction function, void* context, SehFaultFilter filter,
                   void* filterContext);
}

namespace platform {

namespace seh_detail {
struct FilterRelay {
  SehFaultFilter filter;
  void* filterContext;
  DWORD code;
};
int RelayFilter(DWORD code, void* relay);
bool AfterFault(const FilterRelay& relay, DWORD* faultCode);
// FaultFilter's: the code in the calling thread's slot.
struct SlotRelay {
  SehFaultFilter filter;
  void* filterContext;
  DWORD slot;
};
int SlotFilter(DWORD code, void* relay);
bool AfterSlotFault(DWORD slot, DWORD* faultCode);
}  // namespace seh_detail

// SehGuardedCall, plus the clean-up a handled stack overflow needs.
// Returns true when the call returned normally; *faultCode gets the code of a
// handled fault. Inline: it sits on the path of every log line.
inline bool GuardedCall(SehGuardedFunction function, void* context, SehFaultFilter filter,
                        void* filterContext, DWORD* faultCode = nullptr) {
  seh_detail::FilterRelay relay{filter, filterContext, 0};
  if (SehGuardedCall(function, context, seh_detail::RelayFilter, &relay)) return true;
  return seh_detail::AfterFault(relay, faultCode);
}

// The same with a filter that its owner keeps, made once: a guard on a hot
// path then builds nothing per call. A fault's code goes to a thread-local
// slot (on the fault's path only): calls that fault at once on several
// threads each get their own code, and each cleans up after its own (a stack
// overflow's guard page). Without a slot (none left), each call builds its
// relay as GuardedCall does.
class FaultFilter {
 public:
  FaultFilter(SehFaultFilter filter, void* filterContext)
      : relay_{filter, filterContext, TlsAlloc()} {}
  ~FaultFilter() {
    if (relay_.slot != TLS_OUT_OF_INDEXES) TlsFree(relay_.slot);
  }
  FaultFilter(const FaultFilter&) = delete;
  FaultFilter& operator=(const FaultFilter&) = delete;

  bool Call(SehGuardedFunction function, void* context, DWORD* faultCode = nullptr) {
    if (relay_.slot == TLS_OUT_OF_INDEXES)
      return GuardedCall(function, context, relay_.filter, relay_.filterContext, faultCode);
    if (SehGuardedCall(function, context, seh_detail::SlotFilter, &relay_)) return true;
    return seh_detail::AfterSlotFault(relay_.slot, faultCode);
  }

 private:
  seh_detail::SlotRelay relay_;
};

}  // namespace platform
