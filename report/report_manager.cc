#include "report/report_manager.h"

#include <psapi.h>
#include <shlwapi.h>

#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/create_once.h"
#include "platform/log_helper.h"
#include "platform/registry_handle.h"
#include "platform/registry_path.h"
#include "platform/scoped_lock.h"
#include "platform/utils.h"
#include "platform/wd_common.h"
#include "report/rq_api.h"

#ifndef PENNANT_REPORT_HOST
#error "PENNANT_REPORT_HOST names the report server"
#endif

namespace WdReportMgr {

namespace {

const wchar_t kSource[] = L"WdReportMgr";
const wchar_t kInitCommonData[] = L"WdReportMgr::CReportManager::InitCommonData";
const wchar_t kFillSysInfo[] = L"WdReportMgr::CReportManager::FillSysInfo";
const wchar_t kDefaultSuiteVersion[] = L"13.5.20399.201";
const wchar_t kSharedCountName[] = L"WdRptLock_{CDC77D91-64F3-4da5-B528-1C9654053FC3}";
const wchar_t kSharedSwitchesName[] = L"WdRpt_{3FE2B4B6-CD41-4a41-A833-9FCE045A8826}";
// 640 bytes hold 5120 switches.
constexpr int32_t kDefaultSwitchBytes = 640;

// Null until a manager exists, then its address. The value 1 is a marker and not a pointer, so it
// must be ruled out before any cast is used.
void* volatile g_managerState = nullptr;

// The client library, process-wide: the module and its five entry points.
struct ClientLibrary {
  HMODULE module = nullptr;
  RqInit_t init = nullptr;
  RqCreateIReportClient_t create = nullptr;
  RqReleaseIReportClient_t release = nullptr;
  RqGetGuid_t getGuid = nullptr;
  RqUnInit_t unInit = nullptr;
} g_client;

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void UnloadClientLibrary() {
  if (!g_client.module) return;
  HMODULE module = g_client.module;
  // The table is cleared before the module goes, so no entry point is left pointing into unloaded
  // code.
  g_client = ClientLibrary{};
  FreeLibrary(module);
}

// Returns true at once when a library is already loaded, whatever the path. The global table is
// filled only after all five exports are found, so other code can test one entry and rely on the
// rest.
bool LoadClientLibrary(const std::string& path) {
  if (g_client.module) return true;
  ClientLibrary library;
  library.module = LoadLibraryA(path.c_str());
  if (!library.module) return false;
  library.init = Export<RqInit_t>(library.module, "Init");
  library.create = Export<RqCreateIReportClient_t>(library.module, "CreateIReportClient");
  library.release = Export<RqReleaseIReportClient_t>(library.module, "ReleaseIReportClient");
  library.getGuid = Export<RqGetGuid_t>(library.module, "GetGuid");
  library.unInit = Export<RqUnInit_t>(library.module, "UnInit");
  if (!library.init || !library.create || !library.release || !library.getGuid ||
      !library.unInit) {
    FreeLibrary(library.module);
    return false;
  }
  g_client = library;
  return true;
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// One report's client, released when the report is done.
class ReportSender {
 public:
  // Without a loaded library the entry is null and so is the client, which the caller has to test.
  ReportSender()
      : client_(g_client.create ? g_client.create(PENNANT_REPORT_HOST, CReportManager::kReportPort, 1)
                                : nullptr) {}
  ~ReportSender() {
    if (client_) g_client.release(client_);
  }
  ReportSender(const ReportSender&) = delete;
  ReportSender& operator=(const ReportSender&) = delete;
  IReportClient* client() const { return client_; }
  uint16_t reportId = 5000;

 private:
  IReportClient* client_;
};

using platform::ScopedLock;

// A page-file backed section opened (or, when nobody published it, created) with a view.
class SharedSection {
 public:
  SharedSection(const wchar_t* name, DWORD bytes, SECURITY_ATTRIBUTES* attributes) {
    handle_ = CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, bytes, name);
    if (!handle_) return;
    // Creation also succeeds for an existing section, and only the last error tells the two apart.
    // It must be read before another call replaces it.
    existed_ = GetLastError() == ERROR_ALREADY_EXISTS;
    // A length of 0 maps the whole section, which may be larger or smaller than the size asked
    // for.
    view_ = MapViewOfFile(handle_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view_) {
      CloseHandle(handle_);
      handle_ = nullptr;
    }
  }
  ~SharedSection() {
    if (view_) UnmapViewOfFile(view_);
    if (handle_) CloseHandle(handle_);
  }
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;
  // Open, and published by somebody else before us.
  bool usable() const { return view_ && existed_; }
  void* view() const { return view_; }
  // What the view really maps: the publisher's section, whatever size we asked for.
  size_t viewBytes() const {
    MEMORY_BASIC_INFORMATION info{};
    if (!view_ || !VirtualQuery(view_, &info, sizeof info)) return 0;
    // The size is in whole pages, so a 640-byte section reports 4096 with 4 KiB pages. It bounds
    // what can be read, not what the publisher filled in.
    return info.RegionSize;
  }

 private:
  HANDLE handle_ = nullptr;
  void* view_ = nullptr;
  bool existed_ = false;
};

void DestroyManagerAtExit() {
  auto* manager = static_cast<CReportManager*>(
      InterlockedCompareExchangePointer(&g_managerState, nullptr, nullptr));
  if (manager && manager != reinterpret_cast<void*>(1)) manager->DestroyAtExit();
}

}  // namespace

int64_t NatterAccountAt(const uint8_t* record, size_t bytes, size_t offset) {
  if (offset >= bytes) return 0;
  // A terminated wide string inside the record; never read past it.
  std::wstring text;
  // Each character is two bytes, low byte first, and a lone last byte is ignored. The bytes 31 00
  // 32 00 00 00 give "12" and so 12; a record of zeros gives 0, which callers take as no account.
  for (size_t at = offset; at + 1 < bytes; at += 2) {
    wchar_t c = static_cast<wchar_t>(record[at] | (record[at + 1] << 8));
    if (!c) break;
    text += c;
  }
  return static_cast<int64_t>(wcstoll(text.c_str(), nullptr, 10));
}

int64_t ReadSuitePackedVersion() {
  int64_t packed = report::PackVersion(kDefaultSuiteVersion);
  wchar_t version[261] = {};
  // The size passed is one less than the array, so the last element stays zero. The default
  // version stands only when the call returns zero.
  if (WdGetWardexVersionString(version, 260)) packed = report::PackVersion(version);
  return packed;
}

// A missing key and a missing value both give 0.
uint32_t ReadSupplyId() {
  WdRegisterUtils::CWdRegistryHandle key;
  if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orrin\\Wardex", KEY_QUERY_VALUE | registry_path::ProgramView(registry_path::CurrentPlatform())) !=
      ERROR_SUCCESS)
    return 0;
  DWORD value = 0;
  return key.QueryValue(value, L"SupplyID") == ERROR_SUCCESS ? value : 0;
}

CReportManager::CReportManager() { InitializeCriticalSection(&lock_); }

CReportManager::~CReportManager() { DestroyAtExit(); }

// The memory stays: a late caller still finds the flag and does nothing.
void CReportManager::DestroyAtExit() {
  if (destroyed_) return;
  // The flag goes up before the lock is touched, to turn new callers away. Entering and leaving
  // the section then waits for a thread still working inside, because deleting a section that is
  // held is undefined.
  InterlockedExchange(&destroyed_, 1);
  initialised_ = 0;
  EnterCriticalSection(&lock_);
  LeaveCriticalSection(&lock_);
  DeleteCriticalSection(&lock_);
  switches_.Clear();
}

CReportManager* CReportManager::Instance() {
  return platform::CreateOnce<CReportManager>(&g_managerState, []() -> CReportManager* {
    auto* manager = new CReportManager();
    // The handler is registered together with the creation, and at exit it marks the manager
    // destroyed without freeing it.
    atexit(DestroyManagerAtExit);
    return manager;
  });
}

namespace {

// A path on a drive ("C:\...") or a share ("\\server\..."): never one that the
// current folder or drive completes.
bool IsFullPath(const wchar_t* path) {
  // The tests run left to right and stop at the first mismatch, so a short or empty string is not
  // read past its end. "C:rq.dll" fails on the third character because it depends on the drive's
  // current folder.
  return (iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') ||
         (path[0] == L'\\' && path[1] == L'\\');
}

// The library in a folder, when that folder is a full path: with the folder
// unknown the name alone would be looked up in the current folder.
bool ClientLibraryIn(wchar_t* folder) {
  // PathAppendW edits the buffer in place and expects room for MAX_PATH characters. After success
  // the buffer holds the library's full path, which the caller returns; after failure it may hold
  // a changed folder and has to be reset.
  return IsFullPath(folder) && PathAppendW(folder, L"rq.dll") && Exists(folder) &&
         WdSafeCheckPe(folder, MAX_PATH);
}

}  // namespace

std::wstring CReportManager::FindClientLibrary() {
  wchar_t buffer[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A length of MAX_PATH means the path was cut short. The emptied buffer then fails the full-path
  // test, and the search moves on to the install folder.
  if (length == 0 || length >= MAX_PATH) buffer[0] = L'\0';
  else if (wchar_t* slash = wcsrchr(buffer, L'\\')) *slash = L'\0';
  if (ClientLibraryIn(buffer)) return buffer;
  // Cleared first, so an install folder that is not delivered reads as empty and not as the
  // program's folder.
  buffer[0] = L'\0';
  WdGetInstallDir(buffer, MAX_PATH);
  buffer[MAX_PATH - 1] = L'\0';
  if (ClientLibraryIn(buffer)) return buffer;
  return {};
}

// Returns 1 when the library is ready, but counts the call even when loading fails, so each Init
// on a live manager is to be paired with an Uninit.
int CReportManager::Init(const std::wstring& path) {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  // Further calls ignore the path and keep the versions and switches already set.
  if (initialised_) {
    InterlockedIncrement(&refCount_);
    return 1;
  }
  std::wstring library;
  if (path.empty()) {
    library = FindClientLibrary();
  } else if (path.size() < MAX_PATH && IsFullPath(path.c_str())) {
    // Only a full path: a bare "rq.dll" (the suite's folder unknown) would load
    // whatever library the current folder holds.
    wchar_t checked[MAX_PATH] = {};
    wcscpy(checked, path.c_str());
    // A path that fails a check leaves the name empty, and the program and install folders are not
    // searched instead.
    if (Exists(checked) && WdSafeCheckPe(checked, MAX_PATH)) library = checked;
  }
  int result = 0;
  if (!library.empty() && LoadClientLibrary(ToAnsi(library))) {
    g_client.init(1);
    initialised_ = 1;
    result = 1;
  }
  // Read even when no library was loaded. These replace earlier values, so SetProductVersion and
  // SetSupplyId take effect only when called after this point.
  clientVersion_ = ReadSuitePackedVersion();
  supplyId_ = ReadSupplyId();
  LoadSwitches();
  InterlockedIncrement(&refCount_);
  return result;
}

void CReportManager::SetProductVersion(uint16_t productId, int64_t clientVersion) {
  productId_ = productId;
  clientVersion_ = clientVersion;
  LOG_TRACE(kSource, L"WdReportMgr::CReportManager::SetProductVersion",
            L"SetProductVersion, ProductID=%d, ClientVersion=%I64d", static_cast<int>(productId),
            static_cast<long long>(clientVersion));
}

void CReportManager::SetSupplyId(uint32_t supplyId) { supplyId_ = supplyId; }

// Returns 1 only for the call that tears down. After two Init calls the first Uninit returns 0 and
// the second does the work.
int CReportManager::Uninit() {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  // Testing for zero first keeps a surplus call from driving the count below zero.
  if (refCount_ == 0 || InterlockedDecrement(&refCount_) != 0) return 0;
  if (initialised_) {
    // Only a program unloads the library; a library holding the manager must
    // not. The module is the one whose code this is: the manager itself lives
    // on the heap, which belongs to no module.
    wchar_t path[MAX_PATH] = {};
    HMODULE module = nullptr;
    // The unchanged-refcount flag means no reference is taken, so there is no handle to free
    // afterwards.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&DestroyManagerAtExit)),
                           &module) &&
        GetModuleFileNameW(module, path, MAX_PATH) &&
        lstrcmpiW(PathFindExtensionW(path), L".exe") == 0) {
      g_client.unInit(10000);
      UnloadClientLibrary();
    }
    // Cleared even when the library stays loaded; the next Init then finds the module in place and
    // only calls its init entry again.
    initialised_ = 0;
  }
  // Dropping the data together with commonReady_ makes the first event after a new Init gather
  // everything afresh.
  commonData_.reset();
  switches_.Clear();
  clientVersion_ = 0;
  logonedNatter_ = 0;
  commonReady_ = 0;
  return 1;
}

int CReportManager::SendEvent(const report::EventRecord& event) {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  if (!EnsureCommonData() || !Alive()) return 0;
  if (!initialised_ || !IsReportEnabled(kEventReportId) || !commonData_) return 0;
  RefreshMemoryUsage();

  // Both blocks are written before the client is asked for: a block whose
  // 64 KiB could not be had would reach the library empty, a malformed
  // report committed as if it were whole. Such a report is not sent.
  report::ReportBuffer common;
  report::WriteCommonDataBlock(*commonData_, common);
  report::ReportBuffer record;
  report::WriteEventBlock(event, record);
  if (!common.allocated() || !record.allocated()) return 0;

  ReportSender sender;
  IReportClient* client = sender.client();
  if (!client) return 0;
  sender.reportId = kEventReportId;
  ReportHeader header{};
  header.magic = 55388;
  header.version = 1;
  header.reportId = sender.reportId;
  client->SetHeader(&header);
  client->AddCommonData(common.data(), static_cast<uint32_t>(common.size()));
  client->AddRecord(record.data(), static_cast<uint32_t>(record.size()));
  return client->Commit() ? 1 : 0;
}

int CReportManager::EnsureCommonData() {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  // Only success is remembered. An attempt made before the library is ready fails and is repeated
  // with the next event.
  if (!commonReady_ && InitCommonData()) commonReady_ = 1;
  return commonReady_;
}

int CReportManager::InitCommonData() {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  if (initialised_ && !commonData_) {
    ICommonConfig* config = WdCreateCommonConfig();
    if (config) {
      uint8_t quick[600] = {};
      // The quick-login record is asked first, with the account text at byte 44. Only when that
      // gives 0 is the larger login record read, with its text at byte 600.
      if (config->ReadValue(L"NatterQuickLoginInfo", quick, sizeof quick, 0))
        logonedNatter_ = NatterAccountAt(quick, sizeof quick, 44);
      if (logonedNatter_ == 0) {
        // Zeroed so that a read which delivers nothing yields account 0.
        uint8_t login[1112] = {};
        config->ReadValue(L"NatterLoginInfo", login, sizeof login, 0);
        logonedNatter_ = NatterAccountAt(login, sizeof login, 600);
      }
    }
    LOG_TRACE(kSource, kInitCommonData, L"InitCommonData, LogonedNatter=%I64d",
              static_cast<long long>(logonedNatter_));

    auto data = std::make_unique<report::ReportCommonData>();
    uint8_t guid[16] = {};
    // Without an identifier the field is 32 zeros, which keeps its usual width.
    data->guid = g_client.getGuid(guid) ? report::GuidText(guid) : std::string(32, '0');
    data->supplyId = supplyId_;
    data->clientVersion = clientVersion_;
    data->logonedNatter = logonedNatter_;
    data->productId = productId_;
    // Has to be stored before the fill methods run, because they write into commonData_ and return
    // at once when it is null.
    commonData_ = std::move(data);
    LOG_TRACE(kSource, kInitCommonData, "InitCommonData, Guid=%s,ProductID=%d, ClientVersion=%I64d",
              commonData_->guid.c_str(), static_cast<int>(productId_),
              static_cast<long long>(clientVersion_));
    FillSysInfo();
    FillIEVersion();
    // One byte more than the size passed, so the text stays terminated.
    char mac[34] = {};
    if (WdGetImMacID3A(mac, 33)) commonData_->macId = mac;
    WdDestroyCommonConfig(config);
  }
  return commonData_ ? 1 : 0;
}

int CReportManager::FillSysInfo() {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  if (!commonData_) return 0;
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  // Asked first because GetVersionExW, from Windows 8.1 on, answers according to the program's
  // manifest and can name an older system.
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  bool known = rtlGetVersion && rtlGetVersion(&version) == 0;
  if (!known) {
    LOG_TRACE(kSource, kFillSysInfo, L"Failed to call RtlGetVersion(), err=%d, RtlGetVersion=%p",
              static_cast<int>(GetLastError()), reinterpret_cast<void*>(rtlGetVersion));
    // Cleared before each new attempt, so nothing from a failed call is mixed into the next
    // answer.
    version = OSVERSIONINFOEXW{};
    version.dwOSVersionInfoSize = sizeof version;
    known = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
    if (!known) {
      version = OSVERSIONINFOEXW{};
      // The last attempt passes the size of the shorter structure, which has no service pack
      // number; that field is reported as 0.
      version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
      known = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
      version.wServicePackMajor = 0;
    }
    // With no answer at all, the version goes out as 0.0.0.
    if (!known) version = OSVERSIONINFOEXW{};
  }
  commonData_->osMajor = static_cast<uint16_t>(version.dwMajorVersion);
  commonData_->osMinor = static_cast<uint16_t>(version.dwMinorVersion);
  commonData_->osBuild = static_cast<uint16_t>(version.dwBuildNumber & 0xffff);
  commonData_->servicePackMajor = version.wServicePackMajor;
  LOG_TRACE(kSource, kFillSysInfo, L"Windows version: %d.%d.%d (sp %d)",
            static_cast<int>(commonData_->osMajor), static_cast<int>(commonData_->osMinor),
            static_cast<int>(commonData_->osBuild), static_cast<int>(commonData_->servicePackMajor));

  using GetNativeSystemInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
  auto getNativeSystemInfo = reinterpret_cast<GetNativeSystemInfoFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo")));
  SYSTEM_INFO system{};
  // In a 32-bit process on 64-bit Windows this names the real processor, where GetSystemInfo would
  // describe the emulated one.
  if (getNativeSystemInfo)
    getNativeSystemInfo(&system);
  else
    GetSystemInfo(&system);
  commonData_->processorArchitecture = system.wProcessorArchitecture;
  commonData_->languageId = GetSystemDefaultLangID();
  return 1;
}

// A missing key or version still returns 1 and leaves 0 in the field. The text "9.11.19041.0" is
// stored as 0x0009000B4A610000.
int CReportManager::FillIEVersion() {
  if (!Alive() || !commonData_) return 0;
  commonData_->ieVersion = 0;
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", 0,
                    KEY_QUERY_VALUE | registry_path::ProgramView(registry_path::CurrentPlatform()), &raw) != ERROR_SUCCESS)
    return 1;
  WdRegisterUtils::CWdRegistryHandle key;
  key.Attach(raw);
  wchar_t version[521] = {};
  ULONG chars = 520;
  if (key.QueryStringValue(L"Version", version, &chars) == ERROR_SUCCESS)
    commonData_->ieVersion = report::PackVersion(version);
  return 1;
}

int CReportManager::RefreshMemoryUsage() {
  if (!Alive() || !commonData_) return 0;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // PagefileUsage is the memory committed by the process in bytes, not its working set. A failed
  // query is stored as 0.
  commonData_->memoryUsage =
      GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
          ? static_cast<int64_t>(static_cast<uint32_t>(counters.PagefileUsage))
          : 0;
  return commonData_->memoryUsage != 0;
}

int CReportManager::LoadSwitches() {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  // In debug mode the configuration is not consulted.
  if (!WdGetDebugMode()) {
    if (ICommonConfig* config = WdCreateCommonConfig()) {
      uint32_t bits = 0;
      if (config->ReadValue(L"WdCfgRPTCNT", &bits, sizeof bits, 0)) {
        // Any count the configuration holds; no more bytes than an offset can test.
        const uint64_t wanted = (uint64_t{bits} + 7) / 8;
        const uint32_t bytes =
            static_cast<uint32_t>(wanted < report::kMaxSwitchBytes ? wanted : report::kMaxSwitchBytes);
        // Starts with every bit set, so bytes that the read leaves untouched count as switched on.
        std::vector<uint8_t> bitmap(bytes, 0xff);
        if (bytes > 0 &&
            config->ReadValue(L"WdCfgRPTSwitches", bitmap.data(), bytes, 0))
          switches_.Assign(static_cast<int32_t>(bytes), bitmap.data());
      }
      WdDestroyCommonConfig(config);
    }
  }
  if (switches_.empty()) {
    std::vector<uint8_t> all(kDefaultSwitchBytes, 0xff);
    switches_.Assign(kDefaultSwitchBytes, all.data());
  }
  return 1;
}

int CReportManager::IsReportEnabled(uint32_t reportId) {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  // The cheap local tests come first, and the shared sections are opened only for a report that
  // passes them. An empty bitmap here means no, unlike missing shared data, which means yes.
  if (switches_.empty()) return 0;
  if (!switches_.Test(report::SwitchOffset(reportId))) return 0;
  if (report::IsBlockedReportId(reportId)) return 0;
  return CheckSharedSwitch(reportId);
}

// Only a bitmap published by another process can turn a report off here. Each earlier failure
// returns 1, so the local decision stands when nothing is shared.
int CReportManager::CheckSharedSwitch(uint32_t reportId) {
  if (!Alive()) return 0;
  ScopedLock lock(&lock_);
  SECURITY_ATTRIBUTES attributes{};
  SECURITY_DESCRIPTOR descriptor{};
  if (!WdGetAllAccessSecurityAttributesEx(&attributes, &descriptor)) return 1;

  SharedSection countSection(kSharedCountName, sizeof(uint32_t), &attributes);
  // If the call above had to create the section, nobody has published a count; ours is closed
  // again on return.
  if (!countSection.usable()) return 1;
  LONG count = 0;
  // A zero may mean that the publisher has created the section but not yet written to it, so it is
  // read up to ten times, without a pause in between.
  for (int read = 0; read < 10 && count == 0; ++read)
    count = InterlockedCompareExchange(static_cast<volatile LONG*>(countSection.view()), 0, 0);
  if (count == 0) return 1;

  // A negative count would turn into a huge size in the conversion below.
  if (count < 0) return 1;
  SharedSection bitmapSection(kSharedSwitchesName, static_cast<DWORD>(count), &attributes);
  if (!bitmapSection.usable()) return 1;
  // The count is another process's word: never copy more than the view holds.
  size_t bytes = static_cast<size_t>(count);
  // A count of 100000 over a 4096-byte view is cut to 4096, then limited again to what a switch
  // offset can reach.
  if (bytes > bitmapSection.viewBytes()) bytes = bitmapSection.viewBytes();
  if (bytes > report::kMaxSwitchBytes) bytes = report::kMaxSwitchBytes;
  report::ReportSwitches shared;
  if (!shared.Assign(static_cast<int32_t>(bytes), static_cast<const uint8_t*>(bitmapSection.view())))
    return 1;
  return shared.Test(report::SwitchOffset(reportId)) ? 1 : 0;
}

}  // namespace WdReportMgr
