// Stand-in for the host suite's common library "WdCommon.dll": the eight
// exports the launcher uses, with values from the world's [hostSuite] section.
// What it receives is declared here from the library's description, not from
// the launcher's headers, and checked (buffer sizes, zeroed areas, the
// configuration object's entries); a mismatch goes to contract.jsonl.
#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"

namespace {

std::wstring Suite(const wchar_t* key, const wchar_t* fallback = L"") {
  return sandbox::WorldValue(L"hostSuite", key, fallback);
}

// Two digits make one byte, in order; an odd last digit is dropped, and an empty string gives no
// bytes.
std::vector<uint8_t> FromHex(const std::wstring& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

void Record(const std::string& call, const std::string& fields = "") {
  sandbox::AppendRecord(L"wdcommon.jsonl", "{\"call\": \"" + call + "\"" +
                                               (fields.empty() ? "" : ", " + fields) +
                                               ", \"atMs\": " + std::to_string(sandbox::ClockMs()) +
                                               "}");
}

// A login record: the account as the world gives it (any text, UTF-16 in
// hexadecimal), a wide string at a byte offset.
bool LoginRecord(const wchar_t* key, size_t offset, void* buffer, uint32_t bytes) {
  // Two stored bytes make one UTF-16 unit, low byte first: 41 00 42 00 becomes AB. At offset 44
  // that needs 44 + 3 * 2 = 50 bytes with the terminator. An empty account, or one that does not
  // fit, returns false before anything is written.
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

void Mismatch(const std::string& what) { sandbox::ContractMismatch("WdCommon", what); }

// The configuration object: four entries; the launcher uses only the fourth.
class StandInConfig final {
 public:
  // The caller finds an entry by its place in the virtual table, so the order of these four
  // functions is the interface. A virtual function or destructor put before ReadValue would move
  // it out of the fourth place.
  virtual void Entry0() { Mismatch("configuration entry 0 called"); }
  virtual void Entry1() { Mismatch("configuration entry 1 called"); }
  virtual void Entry2() { Mismatch("configuration entry 2 called"); }
  // The checks only record what differs; the read then goes on, and its result depends on the name
  // and the world's value. A null name is treated as an empty one, matches no branch and returns
  // 0, like an unknown name.
  virtual int32_t ReadValue(const wchar_t* name, void* buffer, uint32_t bytes, int32_t flags) {
    bool ok = false;
    std::wstring value = name ? name : L"";
    if (flags != 0) Mismatch("ReadValue with flags " + std::to_string(flags));
    if (!buffer) Mismatch("ReadValue without a buffer");
    // The login records: areas of a fixed size that the caller has zeroed.
    const uint32_t loginBytes =
        value == L"NatterQuickLoginInfo" ? 600 : value == L"NatterLoginInfo" ? 1112 : 0;
    if (loginBytes && bytes != loginBytes)
      Mismatch(sandbox::ToUtf8(value) + " read into " + std::to_string(bytes) + " bytes");
    // This scan has to run before LoginRecord writes its text into the same buffer. It stops at
    // the first byte that is not zero, so one read gives at most one such mismatch.
    if (loginBytes && buffer) {
      const auto* area = static_cast<const uint8_t*>(buffer);
      for (uint32_t i = 0; i < bytes; ++i)
        if (area[i]) {
          Mismatch(sandbox::ToUtf8(value) + " read into an area that is not zeroed");
          break;
        }
    }
    if (value == L"WdCfgRPTCNT" && bytes != 4) Mismatch("WdCfgRPTCNT read into other than 4 bytes");
    if (value == L"NatterQuickLoginInfo") {
      ok = LoginRecord(L"natterQuickLogin", 44, buffer, bytes);
    } else if (value == L"NatterLoginInfo") {
      ok = LoginRecord(L"natterLogin", 600, buffer, bytes);
    } else if (value == L"WdCfgRPTCNT") {
      std::wstring count = Suite(L"reportCount");
      if (!count.empty() && bytes >= 4) {
        // Parsing as 64 bits and then cutting to 32 keeps the upper half of the unsigned range:
        // 4294967295 is stored as it is, where a signed 32-bit parse could not hold it.
        uint32_t number = static_cast<uint32_t>(_wtoi64(count.c_str()));
        memcpy(buffer, &number, 4);
        ok = true;
      }
    } else if (value == L"WdCfgRPTSwitches") {
      std::wstring hex = Suite(L"reportSwitches");
      if (!hex.empty()) {
        std::vector<uint8_t> bits = FromHex(hex);
        // The shorter of the two lengths is copied. Two bytes from the world in a 4-byte buffer
        // leave the last two as the caller had them, and a longer value is cut but still counts as
        // read.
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

__declspec(dllexport) int32_t WINAPI WdSafeCheckPe(const wchar_t* path, uint32_t chars) {
  // The world rejects the report library when it says so.
  std::wstring file = path ? path : L"";
  if (file.size() < 3 || file[1] != L':' || file[2] != L'\\')
    Mismatch("WdSafeCheckPe of a path that is not a full one: " + sandbox::ToUtf8(file));
  // The path comes in a buffer of 260 characters, and the call says so.
  if (chars != MAX_PATH) Mismatch("WdSafeCheckPe with the size " + std::to_string(chars));
  // Only the last six characters count and their case does not, so C:\x\RQ.DLL is rejected when
  // the world says so. The size test keeps the pointer from landing before the start of a shorter
  // path.
  bool rejected = Suite(L"reportLibrary") == L"rejected" &&
                  file.size() >= 6 && lstrcmpiW(file.c_str() + file.size() - 6, L"rq.dll") == 0;
  Record("WdSafeCheckPe", "\"path\": " + sandbox::Json(file) + ", \"result\": " +
                              (rejected ? "0" : "1"));
  return rejected ? 0 : 1;
}

__declspec(dllexport) int32_t WINAPI WdGetInstallDir(wchar_t* buffer, uint32_t chars) {
  Record("WdGetInstallDir", "\"chars\": " + std::to_string(chars));
  if (!buffer || chars != MAX_PATH)
    Mismatch("WdGetInstallDir into " + std::to_string(chars) + " characters");
  std::wstring folder = Suite(L"folder");
  // A size other than MAX_PATH is reported but still served if the text fits. The comparison
  // leaves room for the terminator: 260 characters hold a folder of at most 259.
  if (!buffer || folder.size() >= chars) return 0;
  wcscpy(buffer, folder.c_str());
  return 1;
}

__declspec(dllexport) int32_t WINAPI WdGetWardexVersionString(wchar_t* buffer, uint32_t chars) {
  Record("WdGetWardexVersionString", "\"chars\": " + std::to_string(chars));
  if (!buffer || chars != MAX_PATH)
    Mismatch("WdGetWardexVersionString into " + std::to_string(chars) + " characters");
  // The fallback text marks a missing version, so an empty version string remains a value of its
  // own: it is copied and returns 1, while (null) returns 0.
  std::wstring version = Suite(L"versionString", L"(null)");
  if (version == L"(null)" || !buffer || version.size() >= chars) return 0;
  wcscpy(buffer, version.c_str());
  return 1;
}

__declspec(dllexport) int32_t WINAPI WdGetDebugMode() {
  Record("WdGetDebugMode");
  return Suite(L"debugMode") == L"true";
}

__declspec(dllexport) StandInConfig* WINAPI WdCreateCommonConfig() {
  Record("WdCreateCommonConfig");
  return new StandInConfig();
}

__declspec(dllexport) void WINAPI WdDestroyCommonConfig(StandInConfig* config) {
  Record("WdDestroyCommonConfig");
  if (!config) Mismatch("WdDestroyCommonConfig(null)");
  delete config;
}

__declspec(dllexport) int32_t WINAPI WdGetImMacID3A(char* buffer, uint32_t size) {
  Record("WdGetImMacID3A", "\"size\": " + std::to_string(size));
  // A 32-character identifier and its terminator.
  if (!buffer || size != 33) Mismatch("WdGetImMacID3A into " + std::to_string(size) + " bytes");
  std::string mac = sandbox::ToUtf8(Suite(L"macId"));
  if (!buffer || mac.empty() || mac.size() >= size) return 0;
  strcpy(buffer, mac.c_str());
  return 1;
}

__declspec(dllexport) int32_t WINAPI WdGetAllAccessSecurityAttributesEx(
    SECURITY_ATTRIBUTES* attributes, SECURITY_DESCRIPTOR* descriptor) {
  Record("WdGetAllAccessSecurityAttributesEx");
  if (!attributes || !descriptor)
    Mismatch("WdGetAllAccessSecurityAttributesEx without the attributes or the descriptor");
  // A DACL that is present but null grants everyone full access, where an empty list would grant
  // none. The attributes are filled only after both calls succeed, and they point to the caller's
  // descriptor, which must live as long as they are used.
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
