// Stand-in for the host suite's report client library "rq.dll": each
// committed report (host, port, header and both blocks) is recorded as hex in
// reports.raw.jsonl, which the runner decodes. Commits fail when the world
// says so; GetGuid gives the world's stable identifier.
//
// What it receives is declared here from the library's description, not
// from the launcher's headers, and checked: the arguments of each export, the
// header's fields at their offsets, the blocks' framing. A mismatch goes to
// contract.jsonl.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"

namespace {

constexpr uint16_t kReportPort = 36688;

void Mismatch(const std::string& what) { sandbox::ContractMismatch("rq", what); }

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}
uint32_t Big(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// A wire string at an offset: 16-bit big-endian length n + 1, n bytes, a zero.
// The offset after it, or 0 when it does not fit or lacks its zero.
size_t SkipWireString(const uint8_t* block, size_t bytes, size_t at) {
  if (at + 2 > bytes) return 0;
  const size_t length = Big(block + at, 2);
  if (length == 0 || at + 2 + length > bytes || block[at + 2 + length - 1] != 0) return 0;
  return at + 2 + length;
}

// The event block: kind, id, client version, two versions, detail, accepted.
bool IsEventBlock(const uint8_t* block, size_t bytes) {
  size_t at = 4;
  at = SkipWireString(block, bytes, at);
  if (!at) return false;
  at += 4;
  for (int i = 0; i < 3 && at; ++i) at = SkipWireString(block, bytes, at);
  return at && at + 4 == bytes;
}

// The common-data block: guid, numbers (56 bytes), machine id.
bool IsCommonBlock(const uint8_t* block, size_t bytes) {
  if (bytes < 35 || Big(block, 2) != 33) return false;
  size_t at = SkipWireString(block, bytes, 0);
  if (at != 35) return false;
  at = SkipWireString(block, bytes, 35 + 8 + 4 + 8 + 6 * 2 + 8 + 8 + 8);
  return at == bytes;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

// The client object: four operations in this slot order, and nothing before
// them (no virtual destructor: it would take the first slots).
class StandInClient final {
 public:
  StandInClient(const char* host, uint16_t port) : host_(host ? host : ""), port_(port) {}
  // The header lies in the caller's memory: 20 bytes, little-endian, 4-byte aligned.
  virtual int32_t SetHeader(const uint8_t* header) {
    Step(0, "SetHeader");
    if (reinterpret_cast<uintptr_t>(header) % 4) Mismatch("the header is not 4-byte aligned");
    if (Little(header, 4) != 55388) Mismatch("header magic at byte 0 is not 55388");
    if (Little(header + 4, 2) != 1) Mismatch("header version at byte 4 is not 1");
    if (Little(header + 8, 4) || Little(header + 12, 4) || Little(header + 16, 2))
      Mismatch("header reserved fields at bytes 8, 12 and 16 are not 0");
    header_ = Hex(header, 18);  // the fill is not set
    return 1;
  }
  virtual bool AddCommonData(const uint8_t* block, uint32_t bytes) {
    Step(1, "AddCommonData");
    if (!block || !IsCommonBlock(block, bytes)) Mismatch("the common-data block is malformed");
    common_ = block ? Hex(block, bytes) : "";
    return true;
  }
  virtual bool AddRecord(const uint8_t* block, uint32_t bytes) {
    Step(2, "AddRecord");
    if (!block || !IsEventBlock(block, bytes)) Mismatch("the event block is malformed");
    event_ = block ? Hex(block, bytes) : "";
    return true;
  }
  virtual bool Commit() {
    Step(3, "Commit");
    bool fails = sandbox::WorldValue(L"hostSuite", L"reportCommitFails") == L"true";
    sandbox::AppendRecord(L"reports.raw.jsonl",
                          "{\"host\": " + sandbox::Json(host_) + ", \"port\": " +
                              std::to_string(port_) + ", \"header\": \"" + header_ +
                              "\", \"common\": \"" + common_ + "\", \"event\": \"" + event_ +
                              "\", \"committed\": " + (fails ? "false" : "true") +
                              ", \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
    return !fails;
  }

 private:
  // A report is made in one order: header, common data, record, commit, each once.
  void Step(int step, const char* name) {
    if (step != done_) Mismatch(std::string(name) + " out of order (header, common data, record, commit)");
    done_ = step + 1;
  }

  int done_ = 0;
  std::string host_;
  uint16_t port_;
  std::string header_, common_, event_;
};

std::set<StandInClient*> g_clients;

}  // namespace

extern "C" {

__declspec(dllexport) int32_t Init(int32_t flags) {
  if (flags != 1) Mismatch("Init(" + std::to_string(flags) + "), not Init(1)");
  sandbox::AppendRecord(L"reports.raw.jsonl", "{\"init\": " + std::to_string(flags) +
                                                  ", \"atMs\": " +
                                                  std::to_string(sandbox::ClockMs()) + "}");
  return 1;
}

__declspec(dllexport) StandInClient* CreateIReportClient(const char* host, uint16_t port,
                                                         int32_t flags) {
  if (!host || !*host) Mismatch("CreateIReportClient without a host");
  if (port != kReportPort) Mismatch("CreateIReportClient for port " + std::to_string(port));
  if (flags != 1) Mismatch("CreateIReportClient with flags " + std::to_string(flags));
  if (sandbox::WorldValue(L"hostSuite", L"reportClientFails") == L"true") return nullptr;
  auto* client = new StandInClient(host, port);
  g_clients.insert(client);
  return client;
}

__declspec(dllexport) void ReleaseIReportClient(StandInClient* client) {
  if (!g_clients.erase(client)) {
    Mismatch("ReleaseIReportClient of an object it did not make");
    return;
  }
  delete client;
}

#ifndef RQ_WITHOUT_GET_GUID
__declspec(dllexport) bool GetGuid(uint8_t* guid) {
  if (!guid) Mismatch("GetGuid without 16 bytes to fill");
  std::wstring hex = sandbox::WorldValue(L"hostSuite", L"guid");
  if (!guid || hex.size() != 32) return false;
  for (int i = 0; i < 16; ++i)
    guid[i] = static_cast<uint8_t>(std::stoi(hex.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
  return true;
}
#endif

__declspec(dllexport) int32_t UnInit(int32_t timeoutMs) {
  if (timeoutMs != 10000) Mismatch("UnInit(" + std::to_string(timeoutMs) + "), not UnInit(10000)");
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
