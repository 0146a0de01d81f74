#include "platform/registry_path.h"

#include <cwchar>
#include <cwctype>

#include "platform/registry_handle.h"
#include "platform/seh_guard.h"

namespace {

struct RootName {
  HKEY root;
  const wchar_t* name;
  // Length of name without its terminator, 10 for HKEY_USERS. Split compares this many characters,
  // so it has to change together with the name.
  size_t compared;
};

const RootName kRegistryRootTable[] = {
    {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT", 17},
    {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER", 17},
    {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE", 18},
    {HKEY_USERS, L"HKEY_USERS", 10},
    {HKEY_CURRENT_CONFIG, L"HKEY_CURRENT_CONFIG", 19},
};

// Lowers copies of both texts, so ViewFor's "Wow6432Node\" also finds the "WOW6432Node\" that
// UninstallEntryPath writes.
bool ContainsNoCase(const std::wstring& text, const std::wstring& part) {
  auto lower = [](std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
  };
  return lower(text).find(lower(part)) != std::wstring::npos;
}

// Carries the arguments and the results of one open through the guard's single context pointer.
// The sub-key text is borrowed and must outlive the call.
struct OpenCall {
  HKEY root;
  const wchar_t* subKey;
  REGSAM access;
  HKEY key;
  LONG status;
};

int CallOpen(void* context) {
  auto* call = static_cast<OpenCall*>(context);
  call->status = RegOpenKeyExW(call->root, call->subKey, 0, call->access, &call->key);
  return 0;
}

// Nonzero means handled, so the call is abandoned. RelayFilter passes GCC's own C++ exceptions on
// before it asks this filter.
int HandleEveryFault(DWORD, void*) { return 1; }

// A fault inside the open counts as a failed open.
HKEY GuardedOpen(HKEY root, const std::wstring& subKey, REGSAM access) {
  OpenCall call{root, subKey.c_str(), access, nullptr, ERROR_INVALID_HANDLE};
  if (!platform::GuardedCall(CallOpen, &call, HandleEveryFault, nullptr)) return nullptr;
  return call.status == ERROR_SUCCESS ? call.key : nullptr;
}

}  // namespace

namespace registry_path {

bool Split(const std::wstring& fullPath, HKEY* root, std::wstring* subKey) {
  const RootName* match = nullptr;
  for (const RootName& row : kRegistryRootTable) {
    if (fullPath.compare(0, row.compared, row.name, row.compared) == 0) {
      match = &row;
      break;
    }
  }
  if (!match) return false;
  size_t slash = fullPath.find(L'\\');
  if (slash == std::wstring::npos) return false;
  std::wstring rest = fullPath.substr(slash + 1);
  // "HKEY_LOCAL_MACHINE\SOFTWARE" leaves "SOFTWARE", which holds no backslash, and is refused;
  // "HKEY_LOCAL_MACHINE\SOFTWARE\Orrin" leaves "SOFTWARE\Orrin" and passes. The outputs are
  // written after this last test, so a refused path leaves them untouched.
  if (rest.find(L'\\') == std::wstring::npos) return false;
  *root = match->root;
  *subKey = rest;
  return true;
}

REGSAM ViewFor(const std::wstring& fullPath, bool is64BitWindows) {
  // The backslash belongs to the search: a path that ends in Wow6432Node with nothing below it
  // still gets the 64-bit view.
  if (is64BitWindows && !ContainsNoCase(fullPath, L"Wow6432Node\\")) return KEY_WOW64_64KEY;
  return KEY_WOW64_32KEY;
}

Platform CurrentPlatform() { return Platform{sizeof(void*) == 8, Is64BitWindows()}; }

REGSAM ProgramView(Platform platform) {
  // Either flag alone is enough for the 32-bit view; the open goes without a view flag just when
  // both are false.
  return (platform.program64 || platform.windows64) ? KEY_WOW64_32KEY : 0;
}

std::wstring UninstallEntryPath(const std::wstring& entryName, Platform platform) {
  return std::wstring(platform.windows64 ? L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\"
                                         : L"HKEY_LOCAL_MACHINE\\SOFTWARE\\") +
         L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + entryName;
}

bool Is64BitArchitecture(WORD processorArchitecture) {
  return processorArchitecture == PROCESSOR_ARCHITECTURE_IA64 ||
         processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         processorArchitecture == PROCESSOR_ARCHITECTURE_IA32_ON_WIN64;
}

}  // namespace registry_path

bool Is64BitWindows() {
  using GetNativeSystemInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
  // On 64-bit Windows, GetSystemInfo shows a 32-bit process the emulated x86 processor, so the
  // native call is preferred. It is looked up at run time, and GetSystemInfo answers where the
  // lookup finds nothing.
  auto getNativeSystemInfo = reinterpret_cast<GetNativeSystemInfoFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "GetNativeSystemInfo")));
  SYSTEM_INFO info{};
  if (getNativeSystemInfo)
    getNativeSystemInfo(&info);
  else
    GetSystemInfo(&info);
  return registry_path::Is64BitArchitecture(info.wProcessorArchitecture);
}

std::wstring ReadRegistryString(const std::wstring& fullPath, const std::wstring& valueName) {
  HKEY root;
  std::wstring subKey;
  if (!registry_path::Split(fullPath, &root, &subKey) || valueName.empty()) return {};
  REGSAM view = registry_path::ViewFor(fullPath, Is64BitWindows());

  WdRegisterUtils::CWdRegistryHandle key;
  key.Attach(GuardedOpen(root, subKey, KEY_QUERY_VALUE | view));
  if (!key.GetHandle()) return {};
  wchar_t text[512] = {};
  // Counted in characters, not bytes. As a full buffer is refused below, the longest text returned
  // has 511 characters.
  ULONG chars = 512;
  if (key.QueryStringValue(valueName.c_str(), text, &chars) != ERROR_SUCCESS) return {};
  // A value stored without its terminator may fill the buffer exactly, or its
  // last character only half: then no terminator is in the buffer at all.
  const size_t length = wcsnlen(text, 512);
  if (length == 512) return {};
  return std::wstring(text, length);
}

bool WriteRegistryString(const std::wstring& fullPath, const std::wstring& valueName,
                         const std::wstring& text) {
  HKEY root;
  std::wstring subKey;
  if (!registry_path::Split(fullPath, &root, &subKey) || text.empty()) return false;
  REGSAM view = registry_path::ViewFor(fullPath, Is64BitWindows());

  // Registry calls answer with their code and leave the thread's last error
  // alone; callers that log the last error after a failure get this code.
  WdRegisterUtils::CWdRegistryHandle key;
  key.Attach(GuardedOpen(root, subKey, KEY_ALL_ACCESS | view));
  if (!key.GetHandle()) {
    // Reached after any failed open, not just for a missing key. This attempt asks for KEY_READ
    // and KEY_WRITE instead of full access.
    LONG status = key.Create(root, subKey.c_str(), nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE | view);
    if (status != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(status));
      return false;
    }
  }
  LONG status = key.SetStringValue(valueName.c_str(), text.c_str(), REG_SZ);
  if (status != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS;
}
