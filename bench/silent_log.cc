// A log library with every level off, placed beside bench.exe as WdLogEx.dll
// so that the benchmark's log lines take the launcher's whole path: finding
// the process's client, then one guarded question to the library.
#include <cstdint>

#include "platform/wd_log_ex.h"

namespace {

class SilentLog final : public IWdLogEx {
 public:
  void __stdcall Entry0() override {}
  void __stdcall Entry1() override {}
  void __stdcall Entry2() override {}
  int32_t __stdcall Attach(const wchar_t*, const wchar_t*) override { return 1; }
  void __stdcall Entry4() override {}
  void __stdcall Entry5() override {}
  void __stdcall Entry6() override {}
  int32_t __stdcall IsLevelEnabled(int32_t) override { return 0; }
  int32_t __stdcall Write(const LogRecord*) override { return 1; }
};

}  // namespace

extern "C" __declspec(dllexport) IWdLogEx* GetWdLogEx() {
  static SilentLog log;
  return &log;
}
