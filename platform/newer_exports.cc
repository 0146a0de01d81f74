#include "platform/newer_exports.h"

namespace platform {
namespace {

FARPROC Find(const char* name) {
  // kernel32 is in every process: no reference is taken or released.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  return kernel32 ? GetProcAddress(kernel32, name) : nullptr;
}

template <typename Function>
void Fill(Function* slot, const char* name) {
  *slot = reinterpret_cast<Function>(reinterpret_cast<void*>(Find(name)));
}

NewerExports LookUp() {
  NewerExports exports{};
  Fill(&exports.GetTickCount64, "GetTickCount64");
  Fill(&exports.QueryFullProcessImageNameW, "QueryFullProcessImageNameW");
  return exports;
}

}  // namespace

const NewerExports& Newer() {
  // Constant-initialised and filled with the same values by whichever thread
  // comes first: no guard variable, which would take the threading library's
  // locks, whose clock (TickCount64 below) comes through here.
  static NewerExports exports;
  static volatile LONG filled = 0;
  if (InterlockedCompareExchange(&filled, 0, 0) == 0) {
    const NewerExports found = LookUp();
    exports = found;
    InterlockedExchange(&filled, 1);
  }
  return exports;
}

ULONGLONG WINAPI TickCount64() {
  if (GetTickCount64Function tick = Newer().GetTickCount64) return tick();
  LARGE_INTEGER counter, frequency;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
      !QueryPerformanceCounter(&counter))
    return GetTickCount();
  const ULONGLONG ticks = static_cast<ULONGLONG>(counter.QuadPart);
  const ULONGLONG perSecond = static_cast<ULONGLONG>(frequency.QuadPart);
  return ticks / perSecond * 1000 + ticks % perSecond * 1000 / perSecond;
}

}  // namespace platform
