#include "platform/wd_common.h"

#include <psapi.h>
#include <shlwapi.h>

#include "platform/log_helper.h"
#include "platform/registry_path.h"
#include "platform/seh_guard.h"
#include "platform/utils.h"

namespace {

const wchar_t kLibrary[] = L"WdCommon.dll";
void* volatile g_library = nullptr;  // 0: not loaded, 1: loading, else the module

bool LibraryIn(const std::wstring& folder) {
  wchar_t path[MAX_PATH];
  // The size test has to come before wcscpy, which checks no bounds. PathAppendW itself refuses a
  // result that is too long.
  if (folder.size() >= MAX_PATH) return false;
  wcscpy(path, folder.c_str());
  return PathAppendW(path, kLibrary) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

struct LookupCall {
  HMODULE module;
  const char* name;
  void* address;
};

int CallLookup(void* context) {
  auto* call = static_cast<LookupCall*>(context);
  call->address = reinterpret_cast<void*>(GetProcAddress(call->module, call->name));
  return 0;
}

int HandleEveryFault(DWORD, void*) { return 1; }

// A fault while looking a name up counts as not found.
void* GuardedLookup(HMODULE module, const char* name) {
  if (!module) return nullptr;
  LookupCall call{module, name, nullptr};
  return platform::GuardedCall(CallLookup, &call, HandleEveryFault, nullptr) ? call.address : nullptr;
}

// Looks for a running suite program and returns its folder with the trailing backslash:
// "C:\Wardex\Wardex.exe" gives "C:\Wardex\". Processes that cannot be opened are skipped, and at
// most 1000 ids are looked at.
std::wstring SuiteProcessFolder() {
  DWORD ids[1000];
  DWORD bytes = 0;
  if (!EnumProcesses(ids, sizeof ids, &bytes)) return {};
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
    if (!process) continue;
    // The image path, not the module list: that cannot be read across
    // bitnesses (a 64-bit suite from this 32-bit program).
    const std::wstring path = ProcessImagePath(process);
    const wchar_t* name = PathFindFileNameW(path.c_str());
    if (!path.empty() &&
        (lstrcmpiW(name, L"Wardex.exe") == 0 || lstrcmpiW(name, L"WardexTray.exe") == 0 ||
         lstrcmpiW(name, L"WardexRTP.exe") == 0)) {
      CloseHandle(process);
      return path.substr(0, static_cast<size_t>(name - path.c_str()));
    }
    CloseHandle(process);
  }
  return {};
}

// Keeps an address once it is found; a failed lookup stays null and is tried again on the next
// call. Threads that arrive together may each look it up, and they store the same address.
template <typename Function>
Function Resolve(void* volatile* cache, const char* name) {
  if (!*cache) *cache = GetFunc(name);
  return reinterpret_cast<Function>(*cache);
}

}  // namespace

// Tries the program's own folder, then the folders from this module upwards, then the installed
// folder in the registry, and last the folder of a running suite process. The last answer is not
// checked for the library, so loading may still fail.
std::wstring FindWdCommonFolder() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    PathRemoveFileSpecW(path);
    if (LibraryIn(path)) return path;
  }

  // The module that holds this code, then each folder above it.
  MEMORY_BASIC_INFORMATION memory{};
  wchar_t modulePath[MAX_PATH] = {};
  // The allocation base of an address inside a loaded module is its module handle, so this also
  // works when the code sits in a DLL and not in the program file.
  if (VirtualQuery(reinterpret_cast<const void*>(&GetFunc), &memory, sizeof memory) &&
      GetModuleFileNameW(static_cast<HMODULE>(memory.AllocationBase), modulePath, MAX_PATH)) {
    std::wstring candidate = modulePath;
    for (size_t slash = candidate.rfind(L'\\'); slash != std::wstring::npos;
         slash = candidate.rfind(L'\\')) {
      // Each pass cuts the last part off: "C:\a\b\x.dll" gives "C:\a\b", then "C:\a", then "C:",
      // where no backslash is left and the loop ends.
      candidate.resize(slash);
      std::wstring file = candidate + L"\\" + kLibrary;
      if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
    }
  }

  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orrin\\Wardex", 0,
                    KEY_QUERY_VALUE | registry_path::ProgramView(registry_path::CurrentPlatform()), &key) == ERROR_SUCCESS) {
    wchar_t value[256] = {};
    // Two bytes of the zeroed buffer are held back, 510 of 512, so a value stored without a
    // terminator still ends in one.
    DWORD type = 0, bytes = sizeof value - sizeof(wchar_t);
    LONG status = RegQueryValueExW(key, L"InstallDir", nullptr, &type,
                                   reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && LibraryIn(value))
      return value;
  }
  return SuiteProcessFolder();
}

void* GetFunc(const char* name) {
  void* const kLoading = reinterpret_cast<void*>(1);
  // Exchanging null for null changes nothing; it serves as an atomic read of the shared state.
  void* state = InterlockedCompareExchangePointer(&g_library, nullptr, nullptr);
  if (state == nullptr || state == kLoading) {
    // Only the thread that turns null into the loading mark does the loading; the others go to the
    // waiting loop.
    if (InterlockedCompareExchangePointer(&g_library, kLoading, nullptr) == nullptr) {
      std::wstring folder = FindWdCommonFolder();
      wchar_t path[MAX_PATH] = {};
      HMODULE module = nullptr;
      if (!folder.empty() && folder.size() < MAX_PATH) {
        wcscpy(path, folder.c_str());
        if (PathAppendW(path, kLibrary)) module = LoadLibraryW(path);
      } else {
        // No load is attempted without a usable folder; the bare name only fills the trace
        // message.
        wcscpy(path, kLibrary);
      }
      // Replaces the loading mark in either case and so frees the waiting threads. After a failure
      // it stores null, which lets a later call try again.
      InterlockedExchangePointer(&g_library, module);
      if (!module)
        LOG_TRACE(L"WdCommon", L"GetFunc", L"Load WdCommon.dll failed, path=%s", path);
    } else {
      while (InterlockedCompareExchangePointer(&g_library, nullptr, nullptr) == kLoading)
        SwitchToThread();
    }
    state = InterlockedCompareExchangePointer(&g_library, nullptr, nullptr);
  }
  void* address = GuardedLookup(static_cast<HMODULE>(state), name);
  if (!address) LOG_TRACE(L"WdCommon", L"GetFunc", "Get function \"%s\" address failed.", name);
  return address;
}

// Declares a static cache and a local named function, so use it once per function body. The type
// named after the export, with _t added, must match its real signature, as the cast checks
// nothing.
#define WD_CACHE(name) static void* volatile cache = nullptr; \
  auto function = Resolve<name##_t>(&cache, #name)

// Zero also stands for a missing library or export, so a caller cannot tell that from a zero
// answered by the library. The other functions that return a number behave the same way.
int32_t WdSafeCheckPe(const wchar_t* path, uint32_t chars) {
  WD_CACHE(WdSafeCheckPe);
  return function ? function(path, chars) : 0;
}

// Without the library the buffer is left as it was, so the caller should set it to an empty text
// beforehand.
void WdGetInstallDir(wchar_t* buffer, uint32_t chars) {
  WD_CACHE(WdGetInstallDir);
  if (function) function(buffer, chars);
}

int32_t WdGetWardexVersionString(wchar_t* buffer, uint32_t chars) {
  WD_CACHE(WdGetWardexVersionString);
  return function ? function(buffer, chars) : 0;
}

int32_t WdGetDebugMode() {
  WD_CACHE(WdGetDebugMode);
  return function ? function() : 0;
}

// The object comes from the library and goes back through WdDestroyCommonConfig, not delete. Null
// means the library, the export or the creation failed.
ICommonConfig* WdCreateCommonConfig() {
  WD_CACHE(WdCreateCommonConfig);
  return function ? function() : nullptr;
}

void WdDestroyCommonConfig(ICommonConfig* config) {
  // Tested before the lookup, so a null config never causes the library to be searched for and
  // loaded.
  if (!config) return;
  WD_CACHE(WdDestroyCommonConfig);
  if (function) function(config);
}

int32_t WdGetImMacID3A(char* buffer, uint32_t size) {
  WD_CACHE(WdGetImMacID3A);
  return function ? function(buffer, size) : 0;
}

int32_t WdGetAllAccessSecurityAttributesEx(SECURITY_ATTRIBUTES* attributes,
                                           SECURITY_DESCRIPTOR* descriptor) {
  WD_CACHE(WdGetAllAccessSecurityAttributesEx);
  return function ? function(attributes, descriptor) : 0;
}
