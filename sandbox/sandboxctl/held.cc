// Registry reads (the uninstall entry, pending renames), keys made
// read-only, and what a world holds while the launcher runs: a file, a
// mutex, the shared switches.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <sddl.h>
#include <psapi.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"
#include "sandbox/sandboxctl/sandboxctl.h"

namespace sandboxctl {
int ReadEntry(const wchar_t* key) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    sandbox::AppendRecord(L"registry.json", "null");
    return 0;
  }
  std::string values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameChars = 256, type = 0;
    BYTE data[4096] = {};
    DWORD bytes = sizeof data - 2;
    if (RegEnumValueW(handle, index, name, &nameChars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
      break;
    if (!values.empty()) values += ", ";
    std::string value = type == REG_SZ || type == REG_EXPAND_SZ
                            ? sandbox::Json(std::wstring(reinterpret_cast<wchar_t*>(data)))
                            : "{\"type\": " + std::to_string(type) + "}";
    values += sandbox::Json(std::wstring(name)) + ": " + value;
  }
  RegCloseKey(handle);
  sandbox::AppendRecord(L"registry.json", "{" + values + "}");
  return 0;
}

// The moves that Windows will do at its next start, as a JSON list of paths.
int ReadPendingRenames() {
  HKEY key;
  std::string list;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_READ, &key) == ERROR_SUCCESS) {
    static wchar_t data[32768];
    DWORD bytes = sizeof data - 4;
    memset(data, 0, sizeof data);
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(data), &bytes) == ERROR_SUCCESS) {
      for (const wchar_t* entry = data; entry < data + bytes / 2; entry += wcslen(entry) + 1) {
        if (!*entry) continue;
        if (!list.empty()) list += ", ";
        list += sandbox::Json(std::wstring(entry));
      }
    }
    RegCloseKey(key);
  }
  sandbox::AppendRecord(L"pending-renames.json", "[" + list + "]");
  return 0;
}

// Lets everybody read the key but nobody add to it or change it, as the
// machine's uninstall entries are for a user without administrator rights.
int DenyWrite(const wchar_t* key) {
  HKEY handle;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, WRITE_DAC | KEY_READ, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS)
    return 1;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Everyone: read only; no inherited entries.
  BOOL ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                                 &descriptor, nullptr);
  LONG status = ok ? RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor) : 1;
  LocalFree(descriptor);
  RegCloseKey(handle);
  return status == ERROR_SUCCESS ? 0 : 1;
}

// Publishes the shared switch bitmap as the host suite does, and keeps it.
// The bitmap's bytes, and the count beside them (the bytes' length unless given).
int PublishSwitches(const wchar_t* hex, const wchar_t* givenCount) {
  std::vector<uint8_t> bits;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    wchar_t pair[3] = {hex[i], hex[i + 1], 0};
    bits.push_back(static_cast<uint8_t>(wcstoul(pair, nullptr, 16)));
  }
  DWORD count = static_cast<DWORD>(bits.size());
  HANDLE data = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                   count ? count : 1, L"WdRpt_{3FE2B4B6-CD41-4a41-A833-9FCE045A8826}");
  HANDLE lock = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                                   L"WdRptLock_{CDC77D91-64F3-4da5-B528-1C9654053FC3}");
  if (!data || !lock) return 1;
  void* bitmap = MapViewOfFile(data, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  auto* size = static_cast<volatile LONG*>(MapViewOfFile(lock, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!bitmap || !size) return 1;
  if (count) memcpy(bitmap, bits.data(), count);
  const DWORD published = givenCount ? static_cast<DWORD>(wcstoul(givenCount, nullptr, 10)) : count;
  InterlockedExchange(size, static_cast<LONG>(published));
  sandbox::AppendRecord(L"switches-published", "1");
  Sleep(INFINITE);
  return 0;
}

int HoldFile(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  sandbox::AppendRecord(L"file-held", "1");
  Sleep(INFINITE);
  return 0;
}

// The three reads after a launch in one process: a Wine start each cost a
// quarter of a second of CPU in every world.
int Collect(const wchar_t* entryKey) {
  const int entry = ReadEntry(entryKey), shortcuts = ReadShortcuts(), pending = ReadPendingRenames();
  return entry | shortcuts | pending;
}

int HoldMutex(const wchar_t* name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (!mutex) return 1;
  sandbox::AppendRecord(L"mutex-held", "1");
  Sleep(INFINITE);
  return 0;
}

}  // namespace sandboxctl
