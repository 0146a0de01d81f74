// The sandbox's fault injector, loaded into the launcher's process before its
// entry point (the world's helper adds it to the image's imports in memory).
// It points the launcher's imports of every function in g_hooks at a wrapper
// (and what GetProcAddress and the shell link hand out, too), counts the
// launcher's calls to each, records them, and makes the one the world names
// fail.
//
// Every call that reaches a wrapper is the launcher's: only its import table
// and what it looked up point there. Most come from the launcher's image; a
// tail call (a function of the launcher that ends by jumping to an import)
// returns straight to whoever called that function, a system library or a
// stand-in calling one of the launcher's callbacks, and its site is that
// return address in that module.
//
// A call is counted twice: across the process (its number, "call") and at
// its site (a function, a return address, for the heap the callers above it,
// and the thread, numbered in the order the injector first saw each), which
// gives the same number to the same call in every run of a world.
//
// SANDBOX_FAULTS: "LIBRARY!NAME,CALL,ERROR[,SITE];..." (CALL 0: never; ERROR
// empty: the function's own; with SITE, CALL counts the calls of that site,
// as its "siteKey" in the record names it); SANDBOX_FAULTS_RECORD: the file
// every call is recorded in, a JSON line each.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <psapi.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cstring>

#include "sandbox/faults/fault_hooks.h"

namespace faults {
namespace {

// What a planned call does instead of running: fail once, end the process
// there (the launcher ended, or the power cut: the runner tells them apart),
// or fail from then on, with the functions named in "with". Or what it does
// before it runs, for a schedule of two launchers: wait until another
// process signals the event named in "with" (hold), or signal it (signal).
enum class Kind { kFail, kEnd, kFrom, kHold, kSignal };

struct Planned {
  char library[64];
  char name[96];
  char site[96];  // empty: CALL counts the process's calls
  char with[512]; // LIBRARY!NAME|...: failing as well from a persistent fault on
  LONG call;
  DWORD error;
  bool hasError;
  Kind kind;
};

// The calls counted at one site.
struct Site {
  const Hook* hook;
  char key[96];
  LONG calls;
};

constexpr int kMaxPlanned = 16;
Planned g_planned[kMaxPlanned];
int g_plannedCount = 0;

HANDLE g_record = INVALID_HANDLE_VALUE;
CRITICAL_SECTION g_recordLock;
BYTE* g_imageBase = nullptr;
SIZE_T g_imageSize = 0;
HMODULE g_self = nullptr;

// Open addressing, never removed: a launch has a few hundred sites.
constexpr int kMaxSites = 8192;
Site g_sites[kMaxSites];
CRITICAL_SECTION g_sitesLock;

// Threads numbered as the injector first sees them (0: the one that loaded it).
DWORD g_threadSlot = TLS_OUT_OF_INDEXES;
volatile LONG g_threads = 0;

bool InImage(const void* address) {
  const BYTE* at = static_cast<const BYTE*>(address);
  return at >= g_imageBase && at < g_imageBase + g_imageSize;
}

bool LibraryName(HMODULE module, char* name, DWORD size);

bool SameLibrary(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

// The record is shared by every traced launcher of the world: Wine's
// appends from two processes are not atomic (one line was seen written over
// another's), so each line is written under a mutex of the world's, at the
// end of the file.
HANDLE g_recordMutex = nullptr;

void Append(const char* text, DWORD length) {
  if (g_record == INVALID_HANDLE_VALUE) return;
  EnterCriticalSection(&g_recordLock);
  // An owner that ended holding it (a launcher killed) leaves it abandoned: taken all the same.
  const bool shared = g_recordMutex && WaitForSingleObject(g_recordMutex, 5000) != WAIT_TIMEOUT;
  DWORD written;
  // Appended whole, straight away: a launch that ends by TerminateProcess
  // keeps every line.
  LARGE_INTEGER end{};
  SetFilePointerEx(g_record, end, nullptr, FILE_END);
  WriteFile(g_record, text, length, &written, nullptr);
  if (shared) ReleaseMutex(g_recordMutex);
  LeaveCriticalSection(&g_recordLock);
}

// Return addresses further up the stack: values that point into the image
// just after a call instruction. A launch makes the same calls in the same
// order, so the same scan gives the same chain: it tells apart allocations
// whose immediate caller is one allocator.
int CallersAbove(void* const* stack, DWORD_PTR* callers, int most) {
  int found = 0;
  MEMORY_BASIC_INFORMATION region;
  if (!VirtualQuery(stack, &region, sizeof region)) return 0;
  void* const* end = reinterpret_cast<void* const*>(static_cast<BYTE*>(region.BaseAddress) +
                                                    region.RegionSize);
  for (void* const* at = stack; at < end && at < stack + 512 && found < most; ++at) {
    const BYTE* value = static_cast<const BYTE*>(*at);
    if (!InImage(value) || value < g_imageBase + 0x1000 + 8) continue;
    // call rel32 (E8), call [r/m] (FF /2) of 2, 3, 6 or 7 bytes.
    const bool afterCall = value[-5] == 0xE8 || (value[-2] == 0xFF && (value[-1] & 0x38) == 0x10) ||
                           (value[-3] == 0xFF && (value[-2] & 0x38) == 0x10) ||
                           (value[-6] == 0xFF && (value[-5] & 0x38) == 0x10) ||
                           (value[-7] == 0xFF && (value[-6] & 0x38) == 0x10);
    if (afterCall) callers[found++] = static_cast<DWORD_PTR>(value - g_imageBase);
  }
  return found;
}

// Milliseconds on the clock of the stand-ins' records, to the microsecond,
// as text ("1234.567"): the time a call was made, for a step's account of
// its calls. Written digit by digit: the C runtime's "%f" takes its decimal
// point from a locale that the launcher's runtime is still setting up when
// its first calls come (seen as a byte 0xd8 in the point's place).
void NowMsText(char (&text)[32]) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  const unsigned long long micro =
      static_cast<unsigned long long>(now.QuadPart / frequency.QuadPart) * 1000000ULL +
      static_cast<unsigned long long>(now.QuadPart % frequency.QuadPart) * 1000000ULL /
          static_cast<unsigned long long>(frequency.QuadPart);
  char reversed[32];
  int length = 0;
  unsigned long long rest = micro;
  do {
    if (length == 3) reversed[length++] = '.';
    reversed[length++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest || length < 5);
  for (int i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
  text[length] = '\0';
}

void JsonPath(const wchar_t* path, char* out, int size);

// The world's named event of a schedule's name: made by whichever of the
// two processes comes first, manual-reset, so that a signal before the
// wait still releases it.
HANDLE ScheduleEvent(const char* name) {
  wchar_t wide[160] = L"PennantSchedule.";
  const int prefix = lstrlenW(wide);
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide + prefix, 160 - prefix - 1);
  return CreateEventW(nullptr, TRUE, FALSE, wide);
}

// How long a hold waits for its signal: the world is then reported as not
// reached, and the launch goes on.
DWORD HoldBoundMs() {
  char text[16];
  const DWORD length = GetEnvironmentVariableA("SANDBOX_HOLD_MS", text, sizeof text);
  return length && length < sizeof text ? strtoul(text, nullptr, 10) : 10000;
}

bool IsPlanned(const Planned& planned, const Hook& hook, LONG call, LONG siteCall,
               const char* siteKey) {
  if (!SameLibrary(planned.library, hook.library) || strcmp(planned.name, hook.name) != 0)
    return false;
  // A persistent fault starts at its call; the others are that call alone.
  const bool from = planned.kind == Kind::kFrom;
  if (!planned.site[0]) return from ? call >= planned.call : planned.call == call;
  if (strcmp(planned.site, siteKey) != 0) return false;
  return from ? siteCall >= planned.call : planned.call == siteCall;
}

Hook* Find(const char* library, const char* name);

// From a persistent fault's first failure on, its function and those it
// names fail at every call, wherever they come from.
void StartFailing(Hook& hook, const Planned& planned, DWORD error) {
  InterlockedExchange(&hook.failingError, static_cast<LONG>(error));
  InterlockedExchange(&hook.failing, 1);
  char with[sizeof planned.with];
  lstrcpynA(with, planned.with, sizeof with);
  for (char* item = with; item && *item;) {
    char* bar = strchr(item, '|');
    if (bar) *bar = '\0';
    char* bang = strchr(item, '!');
    if (bang) {
      *bang = '\0';
      if (Hook* other = Find(item, bang + 1)) {
        InterlockedExchange(&other->failingError, static_cast<LONG>(error));
        InterlockedExchange(&other->failing, 1);
      }
    }
    item = bar ? bar + 1 : nullptr;
  }
}

LONG ThreadNumber() {
  if (g_threadSlot == TLS_OUT_OF_INDEXES) return 0;
  // Stored plus one: an empty slot reads 0.
  LONG_PTR number = reinterpret_cast<LONG_PTR>(TlsGetValue(g_threadSlot));
  if (!number) {
    number = InterlockedIncrement(&g_threads);
    TlsSetValue(g_threadSlot, reinterpret_cast<void*>(number));
  }
  return static_cast<LONG>(number - 1);
}

// The module a return address lies in, and the address's offset in it.
bool ModuleOf(const void* address, char* name, DWORD size, DWORD_PTR* offset) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module) ||
      !LibraryName(module, name, size)) {
    lstrcpynA(name, "?", static_cast<int>(size));
    *offset = reinterpret_cast<DWORD_PTR>(address);
    return false;
  }
  *offset = static_cast<DWORD_PTR>(static_cast<const BYTE*>(address) -
                                   reinterpret_cast<const BYTE*>(module));
  return true;
}

// The number of this call at its site: counted under the lock, in a table
// keyed by the hook and the site's text.
LONG CountAtSite(const Hook& hook, const char* key) {
  ULONG hash = 2166136261u ^ static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&hook));
  for (const char* c = key; *c; ++c) hash = (hash ^ static_cast<BYTE>(*c)) * 16777619u;
  EnterCriticalSection(&g_sitesLock);
  LONG calls = 0;
  for (int probe = 0; probe < kMaxSites; ++probe) {
    Site& site = g_sites[(hash + probe) % kMaxSites];
    if (!site.hook) {
      site.hook = &hook;
      lstrcpynA(site.key, key, sizeof site.key);
    } else if (site.hook != &hook || strcmp(site.key, key) != 0) {
      continue;
    }
    calls = ++site.calls;
    break;
  }
  LeaveCriticalSection(&g_sitesLock);
  return calls;
}

}  // namespace

bool ShouldFail(Hook& hook, void* returnAddress, DWORD* error, const wchar_t* first,
                const wchar_t* second) {
  // The injector's own calls through what it hooked (a shell link's table).
  char module[MAX_PATH] = "";
  DWORD_PTR offset = 0;
  const bool inImage = InImage(returnAddress);
  const DWORD lastError = GetLastError();
  if (inImage) {
    offset = static_cast<DWORD_PTR>(static_cast<BYTE*>(returnAddress) - g_imageBase);
  } else {
    HMODULE owner = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(returnAddress), &owner) &&
        owner == g_self) {
      SetLastError(lastError);
      return false;
    }
    ModuleOf(returnAddress, module, sizeof module, &offset);
  }
  DWORD_PTR callers[4];
  void* here;
  const int count = CallersAbove(&here, callers, 4);
  const LONG thread = ThreadNumber();
  // The site's text: [MODULE+]OFFSET, the heap's callers, the thread.
  char key[96];
  int keyLength = snprintf(key, sizeof key, "%s%s%#lx", module, module[0] ? "+" : "",
                           static_cast<unsigned long>(offset));
  if (strcmp(hook.family, "heap") == 0)
    for (int i = 0; i < count && i < 3 && keyLength < 70; ++i)
      keyLength += snprintf(key + keyLength, sizeof key - keyLength, "/%#lx",
                            static_cast<unsigned long>(callers[i]));
  snprintf(key + keyLength, sizeof key - keyLength, "@%ld", thread);

  const LONG call = InterlockedIncrement(&hook.calls);
  const LONG siteCall = CountAtSite(hook, key);
  const Planned* planned = nullptr;
  for (int i = 0; i < g_plannedCount && !planned; ++i)
    if (IsPlanned(g_planned[i], hook, call, siteCall, key)) planned = &g_planned[i];
  char now[32];
  NowMsText(now);
  // A schedule's step runs the call as it is, before or after its wait.
  char schedule[256] = "";
  if (planned && (planned->kind == Kind::kHold || planned->kind == Kind::kSignal)) {
    HANDLE event = ScheduleEvent(planned->with);
    if (planned->kind == Kind::kSignal) {
      if (event) SetEvent(event);
      snprintf(schedule, sizeof schedule, "\"signalled\":\"%s\",", planned->with);
    } else {
      const DWORD start = GetTickCount();
      const bool released = event && WaitForSingleObject(event, HoldBoundMs()) == WAIT_OBJECT_0;
      snprintf(schedule, sizeof schedule, "\"held\":\"%s\",\"released\":%s,\"heldMs\":%llu,",
               planned->with, released ? "true" : "false",
               static_cast<unsigned long long>(GetTickCount() - start));
    }
    if (event) CloseHandle(event);
    planned = nullptr;
  }
  const bool ends = planned && planned->kind == Kind::kEnd;
  *error = planned && planned->hasError ? planned->error : hook.defaultError;
  if (planned && planned->kind == Kind::kFrom) StartFailing(hook, *planned, *error);
  const bool persistent = !planned && hook.failing;
  if (persistent) *error = static_cast<DWORD>(hook.failingError);
  const bool fail = (planned && !ends) || persistent;
  // The names the call was given, as the record's "objects".
  char objects[MAX_PATH * 8 + 32] = "";
  if (first) {
    char one[MAX_PATH * 4], two[MAX_PATH * 4];
    JsonPath(first, one, sizeof one);
    if (second) JsonPath(second, two, sizeof two);
    snprintf(objects, sizeof objects, second ? "\"objects\":[\"%s\",\"%s\"]," : "\"objects\":[\"%s\"],",
             one, two);
  }
  char line[4096];
  int length = snprintf(line, sizeof line,
                        "{\"function\":\"%s!%s\",\"family\":\"%s\",\"call\":%ld,\"site\":%lu,"
                        "%s%s%s\"siteKey\":\"%s\",\"siteCall\":%ld,\"pid\":%lu,%s%s\"thread\":%lu,"
                        "\"threadNumber\":%ld,\"atMs\":%s,\"callers\":[",
                        hook.library, hook.name, hook.family, call,
                        static_cast<unsigned long>(offset), inImage ? "" : "\"module\":\"",
                        inImage ? "" : module, inImage ? "" : "\",", key, siteCall,
                        GetCurrentProcessId(), schedule, objects, GetCurrentThreadId(), thread,
                        now);
  for (int i = 0; i < count && length < 3968; ++i)
    length += snprintf(line + length, sizeof line - length, "%s%lu", i ? "," : "",
                       static_cast<unsigned long>(callers[i]));
  if (ends)
    length += snprintf(line + length, sizeof line - length, "],\"ended\":true}\n");
  else if (fail)
    length += snprintf(line + length, sizeof line - length,
                       "],\"failed\":true,%s\"error\":%lu}\n",
                       persistent ? "\"persistent\":true," : "",
                       static_cast<unsigned long>(*error));
  else
    length += snprintf(line + length, sizeof line - length, "]}\n");
  Append(line, static_cast<DWORD>(length));
  // Ended at once, before the call runs: nothing of the C runtime's exit,
  // no destructor, no flush. The record above is on its way to the file.
  if (ends) TerminateProcess(GetCurrentProcess(), 1);
  SetLastError(lastError);
  return fail;
}

void SetFailureError(Failure failure, DWORD error) {
  switch (failure) {
    case Failure::kStatus:
    case Failure::kHresult:
      return;
    case Failure::kErrno:
      errno = ENOMEM;
      return;
    default:
      SetLastError(error);
  }
}

namespace {

Hook* Find(const char* library, const char* name) {
  for (Hook* const* hook = g_hooks; *hook; ++hook)
    if (SameLibrary((*hook)->library, library) && strcmp((*hook)->name, name) == 0) return *hook;
  return nullptr;
}

void WriteProtected(void** slot, void* value) {
  DWORD old;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

// The launcher's import address table: each entry of a hooked function now
// points at its wrapper.
void HookImports() {
  auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(g_imageBase);
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(g_imageBase + dos->e_lfanew);
  g_imageSize = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!directory.VirtualAddress) return;
  for (auto descriptor =
           reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(g_imageBase + directory.VirtualAddress);
       descriptor->Name; ++descriptor) {
    const char* library = reinterpret_cast<const char*>(g_imageBase + descriptor->Name);
    if (!descriptor->OriginalFirstThunk) continue;
    auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(g_imageBase + descriptor->OriginalFirstThunk);
    auto addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(g_imageBase + descriptor->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(g_imageBase + names->u1.AddressOfData);
      Hook* hook = Find(library, reinterpret_cast<const char*>(byName->Name));
      if (!hook) continue;
      void** slot = reinterpret_cast<void**>(&addresses->u1.Function);
      hook->real = *slot;
      WriteProtected(slot, hook->wrapper);
    }
  }
}

// The library a module is, by its file's name.
bool LibraryName(HMODULE module, char* name, DWORD size) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (!length || length >= MAX_PATH) return false;
  const char* base = strrchr(path, '\\');
  lstrcpynA(name, base ? base + 1 : path, static_cast<int>(size));
  return true;
}

// One entry of a COM object's table hooked, once for the process: the
// table is the shell's, shared by every object of that class.
void HookMethod(void* object, int index, const char* name) {
  void** table = *static_cast<void***>(object);
  Hook* hook = Find("SHELL32.dll", name);
  if (!hook || table[index] == hook->wrapper) return;
  hook->real = table[index];
  WriteProtected(&table[index], hook->wrapper);
}

// Entries of IShellLinkW's and IPersistFile's tables (after IUnknown's 0 to 2).
void HookShellLink(IUnknown* object) {
  IShellLinkW* link = nullptr;
  if (FAILED(object->QueryInterface(IID_IShellLinkW, reinterpret_cast<void**>(&link)))) return;
  IPersistFile* persist = nullptr;
  const HRESULT persistAnswer =
      link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  HookMethod(link, 0, "IShellLinkW::QueryInterface");
  HookMethod(link, 3, "IShellLinkW::GetPath");
  HookMethod(link, 10, "IShellLinkW::GetArguments");
  HookMethod(link, 11, "IShellLinkW::SetArguments");
  HookMethod(link, 17, "IShellLinkW::SetIconLocation");
  HookMethod(link, 20, "IShellLinkW::SetPath");
  if (SUCCEEDED(persistAnswer)) {
    HookMethod(persist, 5, "IPersistFile::Load");
    HookMethod(persist, 6, "IPersistFile::Save");
    persist->Release();
  }
  link->Release();
}

}  // namespace

// Replaces the table's own wrappers of two functions: what they hand out is
// hooked as well.
FARPROC WINAPI HookedGetProcAddress(HMODULE module, LPCSTR name);
HRESULT WINAPI HookedCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                      LPVOID* object);

namespace {

Hook* g_getProcAddress = nullptr;
Hook* g_coCreateInstance = nullptr;

}  // namespace

FARPROC WINAPI HookedGetProcAddress(HMODULE module, LPCSTR name) {
  DWORD error;
  if (ShouldFail(*g_getProcAddress, __builtin_return_address(0), &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto real = reinterpret_cast<decltype(&GetProcAddress)>(g_getProcAddress->real);
  FARPROC found = real(module, name);
  char library[MAX_PATH];
  if (!found || IS_INTRESOURCE(name) || !LibraryName(module, library, sizeof library))
    return found;
  Hook* hook = Find(library, name);
  char line[512];
  const int length = snprintf(line, sizeof line, "{\"lookedUp\":\"%s!%s\",\"wrapped\":%s}\n",
                              library, name, hook ? "true" : "false");
  if (length > 0 && length < static_cast<int>(sizeof line)) Append(line, static_cast<DWORD>(length));
  if (!hook) return found;
  hook->real = reinterpret_cast<void*>(found);
  return reinterpret_cast<FARPROC>(hook->wrapper);
}

HRESULT WINAPI HookedCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                      LPVOID* object) {
  DWORD error;
  if (ShouldFail(*g_coCreateInstance, __builtin_return_address(0), &error)) {
    if (object) *object = nullptr;
    return FailureValue<HRESULT>(Failure::kHresult, error);
  }
  auto real = reinterpret_cast<decltype(&CoCreateInstance)>(g_coCreateInstance->real);
  HRESULT answer = real(clsid, outer, context, iid, object);
  if (SUCCEEDED(answer) && object && *object && IsEqualCLSID(clsid, CLSID_ShellLink))
    HookShellLink(static_cast<IUnknown*>(*object));
  return answer;
}

namespace {

// A path as a JSON string's content, in UTF-8.
void JsonPath(const wchar_t* path, char* out, int size) {
  char utf8[MAX_PATH * 4];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, path ? path : L"", -1, utf8, sizeof utf8,
                                        nullptr, nullptr);
  int length = 0;
  for (int i = 0; i < bytes - 1 && length < size - 3; ++i) {
    const char c = utf8[i];
    if (c == '\\' || c == '"') out[length++] = '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out[length++] = c;
  }
  out[length] = '\0';
}

// The path a handle was opened with, as the file system names it now
// (without the \\?\ prefix).
void HandlePath(HANDLE file, char* out, int size) {
  wchar_t path[MAX_PATH + 8];
  const DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH + 8, FILE_NAME_NORMALIZED);
  const wchar_t* start = path;
  if (length == 0 || length >= MAX_PATH + 8) path[0] = L'\0';
  else if (wcsncmp(path, L"\\\\?\\", 4) == 0) start = path + 4;
  JsonPath(start, out, size);
}

Hook* g_writeFile = nullptr;
Hook* g_flushFileBuffers = nullptr;
Hook* g_copyFile = nullptr;
Hook* g_moveFile = nullptr;

void AppendLine(const char* format, ...) {
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length > 0 && length < static_cast<int>(sizeof line)) Append(line, static_cast<DWORD>(length));
}

}  // namespace

// What a power cut would lose: each write to a file on disk (where it was
// and how long), each flush (the file's size then), each copy and move. The
// runner's model of NTFS reads them (files whose data did not reach the disk).
BOOL WINAPI HookedWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  DWORD error;
  if (ShouldFail(*g_writeFile, __builtin_return_address(0), &error)) {
    SetLastError(error);
    return FALSE;
  }
  LARGE_INTEGER at{};
  const bool onDisk = !overlapped && GetFileType(file) == FILE_TYPE_DISK &&
                      SetFilePointerEx(file, LARGE_INTEGER{}, &at, FILE_CURRENT);
  auto real = reinterpret_cast<decltype(&WriteFile)>(g_writeFile->real);
  const BOOL done = real(file, bytes, count, written, overlapped);
  const DWORD answer = GetLastError();
  if (done && onDisk) {
    char path[MAX_PATH * 4];
    HandlePath(file, path, sizeof path);
    AppendLine("{\"wrote\":\"%s\",\"offset\":%lld,\"length\":%lu}\n", path,
               static_cast<long long>(at.QuadPart),
               static_cast<unsigned long>(written ? *written : count));
  }
  SetLastError(answer);
  return done;
}

BOOL WINAPI HookedFlushFileBuffers(HANDLE file) {
  DWORD error;
  if (ShouldFail(*g_flushFileBuffers, __builtin_return_address(0), &error)) {
    SetLastError(error);
    return FALSE;
  }
  auto real = reinterpret_cast<decltype(&FlushFileBuffers)>(g_flushFileBuffers->real);
  const BOOL done = real(file);
  const DWORD answer = GetLastError();
  LARGE_INTEGER size{};
  if (done && GetFileSizeEx(file, &size)) {
    char path[MAX_PATH * 4];
    HandlePath(file, path, sizeof path);
    AppendLine("{\"flushed\":\"%s\",\"size\":%lld}\n", path,
               static_cast<long long>(size.QuadPart));
  }
  SetLastError(answer);
  return done;
}

BOOL WINAPI HookedCopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  DWORD error;
  if (ShouldFail(*g_copyFile, __builtin_return_address(0), &error, from, to)) {
    SetLastError(error);
    return FALSE;
  }
  auto real = reinterpret_cast<decltype(&CopyFileW)>(g_copyFile->real);
  const BOOL done = real(from, to, failIfExists);
  const DWORD answer = GetLastError();
  if (done) {
    char path[MAX_PATH * 4];
    JsonPath(to, path, sizeof path);
    AppendLine("{\"copied\":\"%s\"}\n", path);
  }
  SetLastError(answer);
  return done;
}

BOOL WINAPI HookedMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  DWORD error;
  if (ShouldFail(*g_moveFile, __builtin_return_address(0), &error, from, to)) {
    SetLastError(error);
    return FALSE;
  }
  auto real = reinterpret_cast<decltype(&MoveFileExW)>(g_moveFile->real);
  const BOOL done = real(from, to, flags);
  const DWORD answer = GetLastError();
  if (done) {
    char source[MAX_PATH * 4], target[MAX_PATH * 4];
    JsonPath(from, source, sizeof source);
    JsonPath(to, target, sizeof target);
    AppendLine("{\"moved\":\"%s\",\"to\":\"%s\",\"flags\":%lu}\n", source, target,
               static_cast<unsigned long>(flags));
  }
  SetLastError(answer);
  return done;
}

// The shell writes a saved link with its own calls: recorded as a copy is,
// data that reaches the disk only when flushed.
HRESULT STDMETHODCALLTYPE HookedSave(IPersistFile* self, LPCOLESTR name, BOOL remember) {
  DWORD error;
  Hook* hook = Find("SHELL32.dll", "IPersistFile::Save");
  if (ShouldFail(*hook, __builtin_return_address(0), &error, name))
    return FailureValue<HRESULT>(Failure::kHresult, error);
  auto real = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IPersistFile*, LPCOLESTR, BOOL)>(
      hook->real);
  const HRESULT answer = real(self, name, remember);
  if (SUCCEEDED(answer) && name) {
    char path[MAX_PATH * 4];
    JsonPath(name, path, sizeof path);
    AppendLine("{\"copied\":\"%s\",\"by\":\"IPersistFile::Save\"}\n", path);
  }
  return answer;
}

namespace {

void ReadPlan() {
  char plan[8192];
  DWORD length = GetEnvironmentVariableA("SANDBOX_FAULTS", plan, sizeof plan);
  if (!length || length >= sizeof plan) return;
  for (char* item = strtok(plan, ";"); item && g_plannedCount < kMaxPlanned;
       item = strtok(nullptr, ";")) {
    Planned& planned = g_planned[g_plannedCount];
    // Fields split at commas: an empty error, site, kind or with is allowed.
    char* fields[6] = {item, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (int i = 1; i < 6; ++i) {
      char* comma = fields[i - 1] ? strchr(fields[i - 1], ',') : nullptr;
      if (comma) *comma = '\0';
      fields[i] = comma ? comma + 1 : nullptr;
    }
    if (!fields[1]) continue;
    char function[160];
    lstrcpynA(function, fields[0], sizeof function);
    const long call = strtol(fields[1], nullptr, 10);
    const char* error = fields[2] ? fields[2] : "";
    lstrcpynA(planned.site, fields[3] ? fields[3] : "", sizeof planned.site);
    const char* kind = fields[4] ? fields[4] : "";
    planned.kind = strcmp(kind, "end") == 0      ? Kind::kEnd
                   : strcmp(kind, "from") == 0   ? Kind::kFrom
                   : strcmp(kind, "hold") == 0   ? Kind::kHold
                   : strcmp(kind, "signal") == 0 ? Kind::kSignal
                                                 : Kind::kFail;
    lstrcpynA(planned.with, fields[5] ? fields[5] : "", sizeof planned.with);
    char* bang = strchr(function, '!');
    if (!bang) continue;
    *bang = '\0';
    lstrcpynA(planned.library, function, sizeof planned.library);
    lstrcpynA(planned.name, bang + 1, sizeof planned.name);
    planned.call = call;
    planned.hasError = error[0] != '\0';
    planned.error = planned.hasError ? strtoul(error, nullptr, 0) : 0;
    ++g_plannedCount;
  }
}

void OpenRecord() {
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"SANDBOX_FAULTS_RECORD", path, MAX_PATH);
  if (!length || length >= MAX_PATH) return;
  g_record = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  g_recordMutex = CreateMutexW(nullptr, FALSE, L"PennantFaultsRecord");
}

}  // namespace
}  // namespace faults

// Imported by name into the launcher's image in memory, so that the loader
// loads this library before the launcher's code runs.
extern "C" __declspec(dllexport) void Attach() {}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  using namespace faults;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  InitializeCriticalSection(&g_recordLock);
  InitializeCriticalSection(&g_sitesLock);
  g_threadSlot = TlsAlloc();
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&Attach), &g_self);
  g_imageBase = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  ReadPlan();
  OpenRecord();
  // Where the launcher's image and the injector lie: a call of a wrapped
  // function seen elsewhere (Wine's relay trace) from the image, not from
  // the injector, went past the wrappers.
  {
    MODULEINFO self{}, image{};
    char line[256];
    GetModuleInformation(GetCurrentProcess(), g_self, &self, sizeof self);
    GetModuleInformation(GetCurrentProcess(), reinterpret_cast<HMODULE>(g_imageBase), &image,
                         sizeof image);
    const int length = snprintf(
        line, sizeof line,
        "{\"process\":%lu,\"image\":%llu,\"imageSize\":%lu,\"injector\":%llu,"
        "\"injectorSize\":%lu}\n",
        GetCurrentProcessId(), static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(g_imageBase)),
        image.SizeOfImage, static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(self.lpBaseOfDll)),
        self.SizeOfImage);
    if (length > 0 && length < static_cast<int>(sizeof line)) Append(line, static_cast<DWORD>(length));
  }
  g_getProcAddress = Find("KERNEL32.dll", "GetProcAddress");
  g_coCreateInstance = Find("ole32.dll", "CoCreateInstance");
  g_getProcAddress->wrapper = reinterpret_cast<void*>(&HookedGetProcAddress);
  Find("SHELL32.dll", "IPersistFile::Save")->wrapper = reinterpret_cast<void*>(&HookedSave);
  g_writeFile = Find("KERNEL32.dll", "WriteFile");
  g_writeFile->wrapper = reinterpret_cast<void*>(&HookedWriteFile);
  g_flushFileBuffers = Find("KERNEL32.dll", "FlushFileBuffers");
  g_flushFileBuffers->wrapper = reinterpret_cast<void*>(&HookedFlushFileBuffers);
  g_copyFile = Find("KERNEL32.dll", "CopyFileW");
  g_copyFile->wrapper = reinterpret_cast<void*>(&HookedCopyFileW);
  g_moveFile = Find("KERNEL32.dll", "MoveFileExW");
  g_moveFile->wrapper = reinterpret_cast<void*>(&HookedMoveFileExW);
  g_coCreateInstance->wrapper = reinterpret_cast<void*>(&HookedCoCreateInstance);
  HookImports();
  return TRUE;
}
