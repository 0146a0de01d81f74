// Stand-in for the host suite's report client library "rq.dll": each
// committed report (host, port, header and both blocks) is recorded as hex in
// reports.raw.jsonl, which the runner decodes. Commits fail when the world
// says so; GetGuid gives the world's stable identifier.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "report/rq_api.h"
#include "sandbox/common/sandbox_world.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

class StandInClient final : public IReportClient {
 public:
  StandInClient(const char* host, uint16_t port) : host_(host ? host : ""), port_(port) {}
  int32_t SetHeader(const ReportHeader* header) override {
    header_ = Hex(reinterpret_cast<const uint8_t*>(header), 18);  // the fill is not set
    return 1;
  }
  bool AddCommonData(const uint8_t* block, uint32_t bytes) override {
    common_ = Hex(block, bytes);
    return true;
  }
  bool AddRecord(const uint8_t* block, uint32_t bytes) override {
    event_ = Hex(block, bytes);
    return true;
  }
  bool Commit() override {
    bool fails = sandbox::WorldValue(L"hostSuite", L"reportCommitFails") == L"true";
    sandbox::AppendRecord(L"reports.raw.jsonl",
                          "{\"host\": " + sandbox::Json(host_) + ", \"port\": " +
                              std::to_string(port_) + ", \"header\": \"" + header_ +
                              "\", \"common\": \"" + common_ + "\", \"event\": \"" + event_ +
                              "\", \"committed\": " + (fails ? "false" : "true") +
                              ", \"atMs\": " + std::to_string(sandbox::UnixMs()) + "}");
    return !fails;
  }

 private:
  std::string host_;
  uint16_t port_;
  std::string header_, common_, event_;
};

}  // namespace

extern "C" {

__declspec(dllexport) int32_t Init(int32_t) { return 1; }

__declspec(dllexport) IReportClient* CreateIReportClient(const char* host, uint16_t port, int32_t) {
  if (sandbox::WorldValue(L"hostSuite", L"reportClientFails") == L"true") return nullptr;
  return new StandInClient(host, port);
}

__declspec(dllexport) void ReleaseIReportClient(IReportClient* client) {
  delete static_cast<StandInClient*>(client);
}

#ifndef RQ_WITHOUT_GET_GUID
__declspec(dllexport) bool GetGuid(uint8_t* guid) {
  std::wstring hex = sandbox::WorldValue(L"hostSuite", L"guid");
  if (!guid || hex.size() != 32) return false;
  for (int i = 0; i < 16; ++i)
    guid[i] = static_cast<uint8_t>(std::stoi(hex.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
  return true;
}
#endif

__declspec(dllexport) int32_t UnInit(int32_t timeoutMs) {
  sandbox::AppendRecord(L"reports.raw.jsonl", "{\"uninit\": " + std::to_string(timeoutMs) + "}");
  return 1;
}

}  // extern "C"

// Unloaded by the program (FreeLibrary), not torn down with the process.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
  if (reason == DLL_PROCESS_DETACH && !reserved)
    sandbox::AppendRecord(L"reports.raw.jsonl", "{\"unloaded\": true}");
  return TRUE;
}
