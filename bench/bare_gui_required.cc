// The floor that pays what any launcher of this kind must pay under Wine, and
// nothing of the launcher's own: it imports the launcher's system libraries,
// reads the first shortcut on the desktop through the shell in a COM
// apartment, loads each library named by a "/load=PATH" argument (the
// suite's, the bridge, iphlpapi), attaches to the log library and writes as
// many lines as a launch writes before its URL, makes its main window as the
// launcher makes its own (with the launcher's resources) and then asks the
// system what the login probe asks it: the process list once for each of
// Parley's two programs, the main module of each process found, and the TCP
// table through iphlpapi.dll loaded for that call. Then it looks at the
// core's files beside it, as every launch does, and starts the core through
// the bridge as every launch does (floor_core.h), opening "/url=URL". It
// stays "/stay=STAY_MS" after that, then ends the core and exits.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bare_floor.h"
#include "bench/floor_core.h"
#include "bench/floor_link.h"
#include "platform/wd_log_ex.h"
#include "resources/resource.h"

namespace {

// The first shortcut on the desktop, loaded and read as the launcher reads its own.
void ReadDesktopShortcut() {
  wchar_t desktop[MAX_PATH];
  if (!SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE)) return;
  std::wstring pattern = std::wstring(desktop) + L"\\*.lnk";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  std::wstring path = std::wstring(desktop) + L"\\" + found.cFileName;
  if (!PathFileExistsW(path.c_str())) return;
  WithShellLink([&path](IShellLinkW* link, IPersistFile* file) {
    ReadLink(link, file, path.c_str());
  });
}

// The values of every "/NAME=VALUE" argument of that name, in order.
std::vector<std::wstring> Arguments(const wchar_t* name) {
  std::vector<std::wstring> values;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return values;
  const std::wstring prefix = std::wstring(L"/") + name + L"=";
  for (int i = 1; i < count; ++i)
    if (wcsncmp(arguments[i], prefix.c_str(), prefix.size()) == 0)
      values.push_back(arguments[i] + prefix.size());
  LocalFree(arguments);
  return values;
}

// Every library named by a "/load=PATH" argument, loaded and kept.
void LoadNamedLibraries() {
  for (const std::wstring& path : Arguments(L"load")) LoadLibraryW(path.c_str());
}

// The login probe's questions to the system, without its answers' use.
void AskAsTheLoginProbe() {
  for (const wchar_t* name : {L"parley.exe", L"parleyapp.exe"}) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) continue;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
      if (lstrcmpiW(entry.szExeFile, name) != 0) continue;
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                   entry.th32ProcessID);
      if (!process) continue;
      wchar_t path[MAX_PATH];
      GetModuleFileNameExW(process, nullptr, path, MAX_PATH);
      CloseHandle(process);
    }
    CloseHandle(snapshot);
  }
  using ExTable = DWORD(WINAPI*)(void**, BOOL, HANDLE, DWORD, DWORD);
  HMODULE iphlpapi = LoadLibraryW(L"iphlpapi.dll");
  if (!iphlpapi) return;
  auto table = Export<ExTable>(iphlpapi, "AllocateAndGetTcpExTableFromStack");
  void* rows = nullptr;
  if (table && table(&rows, TRUE, GetProcessHeap(), 0, 2 /* AF_INET */) == NO_ERROR && rows)
    HeapFree(GetProcessHeap(), 0, rows);
  FreeLibrary(iphlpapi);
}

// The folder this program runs from, with its backslash.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length < MAX_PATH ? length : 0);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// Each file of the folder asked for, as a launch asks for the core's files
// and for each resource already extracted.
void AskForEachFile(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      GetFileAttributesW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The archive mapped as a launch maps it, and its directory, at its end, read.
void ReadTheArchivesDirectory(const std::wstring& path) {
  HANDLE archive = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
  if (archive == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  HANDLE mapping = GetFileSizeEx(archive, &size) && size.QuadPart > 0
                       ? CreateFileMappingW(archive, nullptr, PAGE_READONLY, 0, 0, nullptr)
                       : nullptr;
  const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (view) {
    const LONGLONG directory = size.QuadPart < 4096 ? size.QuadPart : 4096;
    const volatile unsigned char* bytes = static_cast<const unsigned char*>(view);
    for (LONGLONG at = size.QuadPart - directory; at < size.QuadPart; ++at) bytes[at];
    UnmapViewOfFile(view);
  }
  if (mapping) CloseHandle(mapping);
  CloseHandle(archive);
}

void LookAtTheCoresFiles(const std::wstring& folder) {
  AskForEachFile(folder);
  ReadTheArchivesDirectory(folder + L"CefResources.data");
  AskForEachFile(folder + L"cefresources\\");
}

// The log lines a launch writes before its URL is opened.
constexpr int kLinesBeforeTheUrl = 11;

void WriteLine(IWdLogEx* log, const wchar_t* module, const wchar_t* format, ...) {
  if (!log->IsLevelEnabled(LOG_TRACE)) return;
  LogRecord record{};
  record.size = sizeof record;
  record.level = LOG_TRACE;
  record.module = module;
  record.file = L"bare_gui_required.cc";
  record.line = __LINE__;
  record.function = L"wWinMain";
  record.wideFormat = format;
  va_start(record.arguments, format);
  log->Write(&record);
  va_end(record.arguments);
}

// Attached to the suite's log library as a launch attaches, and that many
// lines written through it, each carrying the launch's own arguments (those
// before this program's), as the first line of a launch does.
void WriteTheLaunchesLines(const wchar_t* commandLine) {
  const wchar_t* ours = wcsstr(commandLine, L" /stay=");
  const std::wstring launchArguments(commandLine, ours ? ours - commandLine : wcslen(commandLine));
  HMODULE library = GetModuleHandleW(L"WdLogEx.dll");
  auto factory = library ? Export<GetWdLogExFunction>(library, "GetWdLogEx") : nullptr;
  IWdLogEx* log = factory ? factory() : nullptr;
  wchar_t path[MAX_PATH];
  const DWORD length = log ? GetModuleFileNameW(library, path, MAX_PATH) : 0;
  if (length == 0 || length >= MAX_PATH) return;
  std::wstring folder(path, length);
  folder.erase(folder.find_last_of(L'\\') + 1);
  log->Attach(kLogMasterName, folder.c_str());
  const DWORD programLength = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring module(path, programLength < MAX_PATH ? programLength : 0);
  module = module.substr(module.find_last_of(L'\\') + 1, 31);
  for (int line = 0; line < kLinesBeforeTheUrl; ++line)
    WriteLine(log, module.c_str(), L"%s", launchArguments.c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  // The launcher's own registry reads and its process list stay its own; one
  // call of each library keeps it among the imports.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key) == ERROR_SUCCESS)
    RegCloseKey(key);
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  const HRESULT com = CoInitialize(nullptr);
  ReadDesktopShortcut();
  LoadNamedLibraries();
  WriteTheLaunchesLines(commandLine);
  // The main window as every launch makes it, from the launcher's own
  // resources built into this program: the class's icons, cursor and menu,
  // the title, the size left to the system; hidden, with its accelerators.
  wchar_t title[100] = {};
  wchar_t className[100] = {};
  LoadStringW(instance, IDS_APP_TITLE, title, 100);
  LoadStringW(instance, IDC_PENNANT, className, 100);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PENNANT));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = MAKEINTRESOURCEW(IDC_PENNANT);
  windowClass.lpszClassName = className;
  windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_PENNANT));
  const DWORD stayMs = StayMs(commandLine);
  AskAsTheLoginProbe();
  const std::wstring folder = ProgramFolder();
  LookAtTheCoresFiles(folder);
  const std::vector<std::wstring> url = Arguments(L"url");
  // Without the core (a bridge missing or refusing) it still stays its time.
  if (url.empty() || !RunTheCore(instance, window, folder, url.front(), stayMs))
    StayWithWindow(window, stayMs);
  DestroyWindow(window);
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
