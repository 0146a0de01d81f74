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
  // The unwind puts its return value in rax at the resume point: the thunk's answer.
  const uint64_t fault = uint64_t{1} << 32 | record->ExceptionCode;
  RtlUnwindEx(establisherFrame, SehGuardResume, record, reinterpret_cast<void*>(fault),
              dispatch->ContextRecord, dispatch->HistoryTable);
  return ExceptionContinueSearch;  // not reached
}
#endif

namespace platform::seh_detail {

int RelayFilter(DWORD code, void* context) {
  auto* relay = static_cast<FilterRelay*>(context);
  if (code == kGccExceptionCode) return 0;
  return relay->filter(code, relay->filterContext);
}

bool AfterFault(uint64_t fault, DWORD* faultCode) {
  const auto code = static_cast<DWORD>(fault);
  // The overflow used up the guard page; put it back or the next overflow kills us.
  if (code == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
  if (faultCode) *faultCode = code;
  return false;
}

}  // namespace platform::seh_detail
