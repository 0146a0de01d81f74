/*
 * Finds a logging library at run time and hands log lines to it; without the library, log lines do
 * nothing. MakeInstance makes the shared client once: Create looks in the program's folder, then
 * in the one the registry names, and attaches the log object it gets. Both Write forms end in
 * WriteV, which fills a record and calls the library through guard_. OnFault either passes a fault
 * on or ends logging by clearing live_; with no debugger attached, a time kept on disk limits
 * passing on to once in 12 hours.
 */
#include "platform/log_client.h"

#include <cwchar>

#include "platform/create_once.h"
#include "platform/registry_path.h"
#include "platform/seh_guard.h"

namespace {

constexpr wchar_t kLibraryName[] = L"WdLogEx.dll";
constexpr wchar_t kFaultFileName[] = L"LastException.dat";
constexpr wchar_t kSuiteInstallDir[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orrin\\Wardex\\InstallDir";
constexpr int64_t kFaultPassOnInterval = 12 * 60 * 60;

// Faults seen while a debugger is attached: the first six go to the debugger.
volatile LONG g_debuggerFaults = 0;

// Copies src into a fixed buffer; false when it does not fit.
template <size_t N>
bool CopyText(wchar_t (&dst)[N], const wchar_t* src, size_t length) {
  // The terminator needs a place too: a buffer of 32 takes at most 31 characters. On refusal dst
  // keeps what it held.
  if (length >= N) return false;
  wmemcpy(dst, src, length);
  dst[length] = L'\0';
  return true;
}

// Full path of the process's program, or false (also when cut short).
bool ProgramPath(wchar_t (&path)[MAX_PATH]) {
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A path that was cut short is reported as a length equal to the buffer size, so MAX_PATH itself
  // counts as failure.
  return length != 0 && length < MAX_PATH;
}

// The guarded call takes a plain function and one context pointer, so the arguments of each
// library call travel in a struct on the caller's stack.
struct AttachCall {
  IWdLogEx* log;
  const wchar_t* folder;
};
struct WriteCall {
  IWdLogEx* log;
  const LogRecord* record;
};

int CallAttach(void* context) {
  auto* call = static_cast<AttachCall*>(context);
  call->log->Attach(kLogMasterName, call->folder);
  return 0;
}
int CallWrite(void* context) {
  auto* call = static_cast<WriteCall*>(context);
  call->log->Write(call->record);
  return 0;
}

}  // namespace

LogClient::LogClient(IWdLogEx* log, const wchar_t* moduleName, const wchar_t* libraryFolder)
    : log_(log), live_(log) {
  if (moduleName) {
    // Longer module names are cut to 31 characters instead of being dropped, whereas a folder that
    // does not fit is not copied at all.
    size_t length = wcsnlen(moduleName, 31);
    CopyText(moduleName_, moduleName, length);
  }
  if (libraryFolder) CopyText(libraryFolder_, libraryFolder, wcslen(libraryFolder));
}

void* volatile LogClient::state_ = nullptr;
LogClient* LogClient::asked_ = nullptr;

LogClient* LogClient::MakeInstance() {
  // Making the client must not change the error its first caller logs.
  DWORD lastError = GetLastError();
  // Other threads wait in CreateOnce until Create returns. Nothing that Create runs may call
  // MakeInstance on the same thread: it would wait for itself forever.
  LogClient* client = platform::CreateOnce<LogClient>(&state_, &LogClient::Create);
  SetLastError(lastError);
  return client;
}

LogClient* LogClient::Create() {
  wchar_t programPath[MAX_PATH] = {};
  const bool programKnown = ProgramPath(programPath);
  wchar_t folder[MAX_PATH] = {};
  if (programKnown) {
    CopyText(folder, programPath, wcslen(programPath));
    wchar_t* slash = wcsrchr(folder, L'\\');
    // "C:\App\tool.exe" becomes "C:\App". With the program unknown, folder stays empty, the first
    // load is refused and only the registry's folder is left to try.
    if (slash) *slash = L'\0';
  }

  // The module that holds this code; the address of one of its functions
  // finds it. This code is linked into the program: when that lookup fails,
  // the program's own file names it.
  wchar_t moduleName[32] = {};
  HMODULE module = nullptr;
  wchar_t modulePath[MAX_PATH] = {};
  const wchar_t* path = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&LogClient::Create), &module) &&
      GetModuleFileNameW(module, modulePath, MAX_PATH) != 0) {
    modulePath[MAX_PATH - 1] = L'\0';
    path = modulePath;
  } else if (programKnown) {
    path = programPath;
  }
  if (path) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* name = slash ? slash + 1 : path;
    CopyText(moduleName, name, wcsnlen(name, 31));
  }

  // The search may replace folder with the registry's, so the client must be built after it:
  // libraryFolder_ also decides where the time of the last fault passed on is kept.
  IWdLogEx* log = logging::SearchLogObject(folder, kSuiteInstallDir);

  auto* client = new LogClient(log, moduleName, folder);
  if (log) {
    AttachCall call{log, client->libraryFolder_};
    // The client is published in asked_ only once Attach has returned. After a fault there, or
    // with no log object, it is still returned, and its Write calls give 0.
    if (client->guard_.Call(CallAttach, &call))
      __atomic_store_n(&asked_, client, __ATOMIC_RELEASE);
  }
  return client;
}

// Returning 0 passes the fault on and leaves the client live; returning 1 comes only after
// TurnOff.
int LogClient::OnFault(DWORD, void* context) {
  auto* client = static_cast<LogClient*>(context);
  bool passOn;
  if (IsDebuggerPresent()) {
    passOn = g_debuggerFaults <= 5;
    if (passOn) InterlockedIncrement(&g_debuggerFaults);
  } else {
    passOn = logging::PassFaultOn(client->libraryFolder_, logging::UnixTimeNow());
  }
  if (passOn) return 0;
  // The one place a fault turns the client off, before the call is
  // abandoned: a caller that reads only its answer's low half (a line asking
  // for its level) then needs nothing more.
  client->TurnOff();
  return 1;
}

int LogClient::Answered(uint64_t answer) {
  int enabled = 0;  // stays 0 after a fault
  platform::FaultFilter::Settle(answer, &enabled);
  return enabled;
}

void LogClient::TurnOff() {
  live_ = nullptr;
  // Only this client's own entry is cleared. log_ is left as it is; WriteV goes by live_.
  if (__atomic_load_n(&asked_, __ATOMIC_ACQUIRE) == this)
    __atomic_store_n(&asked_, nullptr, __ATOMIC_RELEASE);
}

int LogClient::Write(volatile long* siteTag, int level, int reserved, const wchar_t* file,
                     int line, const wchar_t* function, const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = WriteV(siteTag, level, reserved, file, line, function, format, nullptr, arguments);
  va_end(arguments);
  return result;
}

int LogClient::Write(volatile long* siteTag, int level, int reserved, const wchar_t* file,
                     int line, const wchar_t* function, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = WriteV(siteTag, level, reserved, file, line, function, nullptr, format, arguments);
  va_end(arguments);
  return result;
}

int LogClient::WriteV(volatile long* siteTag, int level, int reserved, const wchar_t* file,
                      int line, const wchar_t* function, const wchar_t* wideFormat,
                      const char* narrowFormat, va_list arguments) {
  // Read once into a local: a TurnOff on another thread between the test and the call cannot turn
  // the tested pointer into null.
  IWdLogEx* log = live_;
  if (!log) return 0;
  // What the caller does after its line still sees the error it had.
  platform::KeptLastError kept;
  LogRecord record{};
  record.size = sizeof(LogRecord);
  record.siteTag = siteTag;
  record.level = level;
  record.reserved = reserved;
  record.module = moduleName_;
  record.file = file;
  record.line = line;
  record.function = function;
  record.wideFormat = wideFormat;
  record.narrowFormat = narrowFormat;
  // The record gets its own copy of the argument list, because the caller still has to end the
  // original. The copy is ended after the guarded call, also when that reports a fault.
  va_copy(record.arguments, arguments);
  WriteCall call{log, &record};
  const bool returned = guard_.Call(CallWrite, &call);
  va_end(record.arguments);
  return returned ? 1 : 0;
}

namespace logging {

bool BuildLibraryPath(const wchar_t* folder, wchar_t (&path)[MAX_PATH]) {
  path[0] = L'\0';
  size_t length = folder ? wcslen(folder) : 0;
  // 13 is a backslash, the 11 characters of the library name and the terminator. A folder of 246
  // characters is the longest accepted.
  if (length == 0 || length + 13 >= MAX_PATH) return false;
  wmemcpy(path, folder, length);
  if (folder[length - 1] != L'\\') path[length++] = L'\\';
  wcscpy(path + length, kLibraryName);
  return true;
}

IWdLogEx* LoadLogObject(const wchar_t* folder) {
  wchar_t path[MAX_PATH];
  if (!BuildLibraryPath(folder, path)) return nullptr;
  HMODULE library = LoadLibraryW(path);
  if (!library) return nullptr;
  auto factory = reinterpret_cast<GetWdLogExFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetWdLogEx")));
  IWdLogEx* log = factory ? factory() : nullptr;
  // Kept loaded for the life of the process once it gave a log object.
  if (!log) FreeLibrary(library);
  return log;
}

IWdLogEx* SearchLogObject(wchar_t (&folder)[MAX_PATH], const wchar_t* installDirLocation) {
  if (IWdLogEx* log = LoadLogObject(folder)) return log;
  // A failed read leaves folder unchanged, so the second load then just tries the same path again.
  ReadInstallFolder(installDirLocation, folder);
  return LoadLogObject(folder);
}

// Splits the location at its last backslash: "HKEY_CURRENT_USER\A\B\C" reads value "C" of key
// "A\B". The buffer is written only on success.
bool ReadInstallFolder(const wchar_t* location, wchar_t (&buffer)[MAX_PATH]) {
  HKEY root;
  size_t rootLength;
  if (wcsncmp(location, L"HKEY_CURRENT_USER", 17) == 0) {
    root = HKEY_CURRENT_USER;
    rootLength = 17;
  } else if (wcsncmp(location, L"HKEY_LOCAL_MACHINE", 18) == 0) {
    root = HKEY_LOCAL_MACHINE;
    rootLength = 18;
  } else {
    return false;
  }
  // The prefix test alone would also accept a longer root name such as
  // HKEY_CURRENT_USER_LOCAL_SETTINGS.
  if (location[rootLength] != L'\\') return false;
  const wchar_t* keyStart = location + rootLength + 1;
  const wchar_t* lastSlash = wcsrchr(keyStart, L'\\');
  if (!lastSlash || lastSlash == keyStart) return false;

  wchar_t keyPath[MAX_PATH];
  if (!CopyText(keyPath, keyStart, static_cast<size_t>(lastSlash - keyStart))) return false;
  const wchar_t* valueName = lastSlash + 1;

  const REGSAM access =
      KEY_QUERY_VALUE | registry_path::ProgramView(registry_path::CurrentPlatform());

  HKEY key;
  if (RegOpenKeyExW(root, keyPath, 0, access, &key) != ERROR_SUCCESS) return false;
  // Read into a zeroed buffer of our own: a value of another type must not
  // leave a mix of its bytes and the old folder behind.
  wchar_t value[MAX_PATH + 1] = {};
  DWORD type = 0;
  DWORD size = MAX_PATH * sizeof(wchar_t);
  LONG status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value),
                                 &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // Registry strings may be stored without a terminator. One that fills all 260 characters loses
  // its last here, so that the copy below fits the buffer.
  value[MAX_PATH - 1] = L'\0';
  wcscpy(buffer, value);
  return true;
}

int64_t UnixTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  // The clock counts ticks of 100 nanoseconds. Its halves are copied one by one, since FILETIME
  // need not be aligned as a 64-bit integer.
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  constexpr uint64_t kTicksPerSecond = 10000000ULL;
  constexpr uint64_t kEpochDifference = 11644473600ULL;  // 1601 to 1970
  return static_cast<int64_t>(ticks.QuadPart / kTicksPerSecond - kEpochDifference);
}

bool PassFaultOn(const wchar_t* libraryFolder, int64_t nowSeconds) {
  wchar_t program[MAX_PATH];
  const bool hasFolder = libraryFolder && *libraryFolder;
  if (!hasFolder && !ProgramPath(program)) return false;
  return PassFaultOn(libraryFolder, hasFolder ? L"" : program, nowSeconds);
}

// True when this fault may be passed on, which also starts a new 12-hour wait. Any failure to
// build the path, open the file or store the time gives false.
bool PassFaultOn(const wchar_t* libraryFolder, const wchar_t* programPath, int64_t nowSeconds) {
  wchar_t path[MAX_PATH];
  size_t length = libraryFolder ? wcslen(libraryFolder) : 0;
  if (length != 0) {
    // 18 is a backslash and the 17 characters of the file name; staying below MAX_PATH leaves room
    // for the terminator. In the other branch length already includes the backslash, hence 17.
    if (length + 18 >= MAX_PATH) return false;
    wmemcpy(path, libraryFolder, length);
    if (libraryFolder[length - 1] != L'\\') path[length++] = L'\\';
  } else {
    if (!CopyText(path, programPath, wcslen(programPath))) return false;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash) return false;
    length = static_cast<size_t>(slash - path) + 1;
    if (length + 17 >= MAX_PATH) return false;
  }
  wcscpy(path + length, kFaultFileName);

  // Sharing for reading only makes a second opener fail while this handle is open, so two
  // processes cannot both claim the same interval.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;

  unsigned char stored[8] = {};
  DWORD read = 0;
  int64_t lastPassedOn = 0;
  // A new or short file leaves the time at 0, so the first fault passes.
  if (ReadFile(file, stored, sizeof stored, &read, nullptr) && read == sizeof stored) {
    uint64_t value = 0;
    // Lowest byte first on disk: 80 51 01 and five zero bytes (hex) give 0x15180, or 86400.
    for (int i = 7; i >= 0; --i) value = (value << 8) | stored[i];
    lastPassedOn = static_cast<int64_t>(value);
  }

  bool passOn = false;
  // With 1000000 stored, 1043199 is still too early and 1043200 passes.
  if (lastPassedOn <= nowSeconds - kFaultPassOnInterval) {
    unsigned char bytes[8];
    uint64_t value = static_cast<uint64_t>(nowSeconds);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    DWORD written = 0;
    // The read moved the file position, so without going back to the start the new time would land
    // behind the old one. The fault passes only once the time is fully written; otherwise the next
    // one would pass as well.
    passOn = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
             WriteFile(file, bytes, sizeof bytes, &written, nullptr) && written == sizeof bytes;
  }
  CloseHandle(file);
  return passOn;
}

}  // namespace logging
