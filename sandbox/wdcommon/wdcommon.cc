// Stand-in for the host suite's common library "WdCommon.dll": the eight
// exports the launcher uses, with values from the world's [hostSuite] section.
#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/wd_common_api.h"
#include "sandbox/common/sandbox_world.h"

namespace {

std::wstring Suite(const wchar_t* key, const wchar_t* fallback = L"") {
  return sandbox::WorldValue(L"hostSuite", key, fallback);
}

std::vector<uint8_t> FromHex(const std::wstring& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

void Record(const std::string& call, const std::string& fields = "") {
  sandbox::AppendRecord(L"wdcommon.jsonl", "{\"call\": \"" + call + "\"" +
                                               (fields.empty() ? "" : ", " + fields) + "}");
}

// A login record: the account as the world gives it (any text, UTF-16 in
// hexadecimal), a wide string at a byte offset.
bool LoginRecord(const wchar_t* key, size_t offset, void* buffer, uint32_t bytes) {
  const std::vector<uint8_t> stored = FromHex(Suite(key));
  std::wstring account;
  for (size_t i = 0; i + 1 < stored.size(); i += 2)
    account += static_cast<wchar_t>(stored[i] | (stored[i + 1] << 8));
  if (account.empty()) return false;
  size_t needed = offset + (account.size() + 1) * sizeof(wchar_t);
  if (needed > bytes) return false;
  memcpy(static_cast<uint8_t*>(buffer) + offset, account.c_str(),
         (account.size() + 1) * sizeof(wchar_t));
  return true;
}

class StandInConfig final : public ICommonConfig {
 public:
  void Entry0() override {}
  void Entry1() override {}
  void Entry2() override {}
  int32_t ReadValue(const wchar_t* name, void* buffer, uint32_t bytes, int32_t) override {
    bool ok = false;
    std::wstring value = name ? name : L"";
    if (value == L"NatterQuickLoginInfo") {
      ok = LoginRecord(L"natterQuickLogin", 44, buffer, bytes);
    } else if (value == L"NatterLoginInfo") {
      ok = LoginRecord(L"natterLogin", 600, buffer, bytes);
    } else if (value == L"WdCfgRPTCNT") {
      std::wstring count = Suite(L"reportCount");
      if (!count.empty() && bytes >= 4) {
        uint32_t number = static_cast<uint32_t>(_wtoi64(count.c_str()));
        memcpy(buffer, &number, 4);
        ok = true;
      }
    } else if (value == L"WdCfgRPTSwitches") {
      std::wstring hex = Suite(L"reportSwitches");
      if (!hex.empty()) {
        std::vector<uint8_t> bits = FromHex(hex);
        memcpy(buffer, bits.data(), bits.size() < bytes ? bits.size() : bytes);
        ok = true;
      }
    }
    Record("ReadValue", "\"name\": " + sandbox::Json(value) + ", \"bytes\": " +
                            std::to_string(bytes) + ", \"result\": " + (ok ? "1" : "0"));
    return ok ? 1 : 0;
  }
};

}  // namespace

extern "C" {

__declspec(dllexport) int32_t WINAPI WdSafeCheckPe(const wchar_t* path, uint32_t) {
  // The world rejects the report library when it says so.
  std::wstring file = path ? path : L"";
  bool rejected = Suite(L"reportLibrary") == L"rejected" &&
                  file.size() >= 6 && lstrcmpiW(file.c_str() + file.size() - 6, L"rq.dll") == 0;
  Record("WdSafeCheckPe", "\"path\": " + sandbox::Json(file) + ", \"result\": " +
                              (rejected ? "0" : "1"));
  return rejected ? 0 : 1;
}

__declspec(dllexport) int32_t WINAPI WdGetInstallDir(wchar_t* buffer, uint32_t chars) {
  std::wstring folder = Suite(L"folder");
  if (!buffer || folder.size() >= chars) return 0;
  wcscpy(buffer, folder.c_str());
  return 1;
}

__declspec(dllexport) int32_t WINAPI WdGetWardexVersionString(wchar_t* buffer, uint32_t chars) {
  std::wstring version = Suite(L"versionString", L"(null)");
  if (version == L"(null)" || !buffer || version.size() >= chars) return 0;
  wcscpy(buffer, version.c_str());
  return 1;
}

__declspec(dllexport) int32_t WINAPI WdGetDebugMode() { return Suite(L"debugMode") == L"true"; }

__declspec(dllexport) ICommonConfig* WINAPI WdCreateCommonConfig() { return new StandInConfig(); }

__declspec(dllexport) void WINAPI WdDestroyCommonConfig(ICommonConfig* config) {
  delete static_cast<StandInConfig*>(config);
}

__declspec(dllexport) int32_t WINAPI WdGetImMacID3A(char* buffer, uint32_t size) {
  std::string mac = sandbox::ToUtf8(Suite(L"macId"));
  if (!buffer || mac.empty() || mac.size() >= size) return 0;
  strcpy(buffer, mac.c_str());
  return 1;
}

__declspec(dllexport) int32_t WINAPI WdGetAllAccessSecurityAttributesEx(
    SECURITY_ATTRIBUTES* attributes, SECURITY_DESCRIPTOR* descriptor) {
  if (!attributes || !descriptor ||
      !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(descriptor, TRUE, nullptr, FALSE))
    return 0;
  attributes->nLength = sizeof *attributes;
  attributes->lpSecurityDescriptor = descriptor;
  attributes->bInheritHandle = FALSE;
  return 1;
}

}  // extern "C"
