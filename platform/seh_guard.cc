#include "platform/seh_guard.h"

#include <malloc.h>

#include <cstdint>

namespace {

// GCC's own C++ exceptions travel as this SEH code on x86_64; they are never ours.
constexpr DWORD kGccExceptionCode = 0x20474343;
constexpr DWORD kUnwindFlags = 0x2 /* EXCEPTION_UNWINDING */ | 0x4 /* EXCEPTION_EXIT_UNWIND */;

}  // namespace

#if defined(__x86_64__)
extern "C" char SehGuardResume[];

// Frame handler of SehGuardedCall (see seh_guard_x86_64.S). The thunk keeps the
// filter and its context 32 bytes above its stack pointer, which is the
// establisher frame of a function without a frame register.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION SehGuardHandler(
    EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT*, DISPATCHER_CONTEXT* dispatch) {
  if (record->ExceptionFlags & kUnwindFlags) return ExceptionContinueSearch;
  void** slots = reinterpret_cast<void**>(static_cast<char*>(establisherFrame) + 32);
  auto filter = reinterpret_cast<SehFaultFilter>(slots[0]);
  if (!filter(record->ExceptionCode, slots[1])) return ExceptionContinueSearch;
  RtlUnwindEx(establisherFrame, SehGuardResume, record, nullptr, dispatch->ContextRecord,
              dispatch->HistoryTable);
  return ExceptionContinueSearch;  // not reached
}
#endif

namespace platform::seh_detail {

int RelayFilter(DWORD code, void* context) {
  auto* relay = static_cast<FilterRelay*>(context);
  if (code == kGccExceptionCode) return 0;
  if (!relay->filter(code, relay->filterContext)) return 0;
  relay->code = code;
  return 1;
}

int SlotFilter(DWORD code, void* context) {
  auto* relay = static_cast<SlotRelay*>(context);
  if (code == kGccExceptionCode) return 0;
  if (!relay->filter(code, relay->filterContext)) return 0;
  // A plain store in the thread's block: no allocation, also on an overflowed stack.
  TlsSetValue(relay->slot, reinterpret_cast<void*>(static_cast<uintptr_t>(code)));
  return 1;
}

bool AfterSlotFault(DWORD slot, DWORD* faultCode) {
  FilterRelay relay{nullptr, nullptr,
                    static_cast<DWORD>(reinterpret_cast<uintptr_t>(TlsGetValue(slot)))};
  TlsSetValue(slot, nullptr);
  return AfterFault(relay, faultCode);
}

bool AfterFault(const FilterRelay& relay, DWORD* faultCode) {
  // The overflow used up the guard page; put it back or the next overflow kills us.
  if (relay.code == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
  if (faultCode) *faultCode = relay.code;
  return false;
}

}  // namespace platform::seh_detail
