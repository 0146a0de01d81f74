// The floors of the launch: a bare Win32 GUI program that makes a window and
// ends (importing kernel32 and user32 only), and, built with BARE_SHELL, the
// same program also asking the shell for a link object and loading a link
// and reading its target and arguments, as the launcher's shortcut check does.
//
//   bare_gui.exe [STAY_MS]   with STAY_MS, lives that long with its window so
//                            that its memory can be read while it runs
//   bare_gui.exe ... /stay=STAY_MS   the same, among a launcher's arguments
//   bare_gui_shell.exe save  makes that link in the temporary folder instead,
//                            as a first launch makes its shortcut
// The shell program's exit code is the time its shell part took, in
// microseconds, timed from inside as the launcher's steps are.
//
// Built with BARE_REQUIRED, the floor that pays what any launcher of this kind
// must pay under Wine, and nothing of the launcher's own: it imports the
// launcher's system libraries, reads the first shortcut on the desktop through
// the shell in a COM apartment, loads each library named by a "/load=PATH"
// argument (the suite's, the bridge, iphlpapi), makes its main window as the
// launcher makes its own (with the launcher's resources) and then asks
// the system what the login probe asks it: the process list once for each of
// Parley's two programs, the main module of each process found, and the TCP
// table through iphlpapi.dll loaded for that call. It attaches to the log
// library and writes as many lines as a launch writes before its URL. Then
// it looks at the
// core's files beside it, as every launch does, and, with the bridge loaded,
// asks the core what every launch asks: its version, its start with the
// launcher's arguments, a browser in the window, and "/url=URL" opened from a
// thread of its own a second after the view is made. It stays STAY_MS after
// that, then ends the core and exits.
#include <windows.h>
#if defined(BARE_SHELL) || defined(BARE_REQUIRED)
#include <shlobj.h>
#include <shobjidl.h>
#endif
#ifdef BARE_REQUIRED
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "browser/loom_bridge.h"
#include "platform/wd_log_ex.h"
#include "resources/resource.h"
#endif

#include <cstdarg>
#include <cwchar>

#ifdef BARE_REQUIRED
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
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH], arguments[MAX_PATH];
      link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
      link->GetArguments(arguments, MAX_PATH);
    }
    file->Release();
  }
  link->Release();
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
  auto table = reinterpret_cast<ExTable>(
      reinterpret_cast<void*>(GetProcAddress(iphlpapi, "AllocateAndGetTcpExTableFromStack")));
  void* rows = nullptr;
  if (table && table(&rows, TRUE, GetProcessHeap(), 0, 2 /* AF_INET */) == NO_ERROR && rows)
    HeapFree(GetProcessHeap(), 0, rows);
  FreeLibrary(iphlpapi);
}

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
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

// The callbacks the core is handed; none does anything but the view's
// creation, which opens the URL a second later from a thread of its own.
class FloorCore final : public KcCefGlobalCallBack {
 public:
  bool OnContextInitialized(void*) override { return true; }
  void OnConsoleMessage(void*, const char*, const char*, int) override {}
};

class FloorView final : public KcCefCallBackBase {
 public:
  FloorView(BrowserBase* browser, std::wstring url, DWORD stayMs)
      : browser_(browser), url_(std::move(url)), stayMs_(stayMs), thread_(GetCurrentThreadId()) {}

  void OnAfterCreated() override {
    HANDLE opener = CreateThread(nullptr, 0, &FloorView::OpenUrlLater, this, 0, nullptr);
    if (opener) CloseHandle(opener);
  }
  bool OnBeforePopup(void*, const wchar_t*) override { return false; }
  bool OnLoadStart(void*, const wchar_t*) override { return false; }
  void OnLoadEnd(void*, const wchar_t*) override {}
  void OnLoadError(void*, const wchar_t*, int) override {}
  void OnTitleChange(void*, const wchar_t*) override {}
  void OnAddressChange(void*, const wchar_t*) override {}
  void OnStatusMessage(void*, const wchar_t*) override {}
  void OnLoadingStateChange(void*, int) override {}
  bool OnKeyEvent(void*, int, int, int) override { return false; }
  bool DoClose(void*) override { return false; }
  void OnBeforeClose(void*) override {}
  bool OnContextMenu(void*, void*) override { return false; }

 private:
  static DWORD WINAPI OpenUrlLater(void* context) {
    auto* view = static_cast<FloorView*>(context);
    Sleep(1000);
    view->browser_->OpenUrl(view->url_.c_str());
    Sleep(view->stayMs_);
    PostThreadMessageW(view->thread_, WM_QUIT, 0, 0);
    return 0;
  }

  BrowserBase* const browser_;
  const std::wstring url_;
  const DWORD stayMs_;
  const DWORD thread_;
};

// The log lines a launch writes before its URL is opened.
constexpr int kLinesBeforeTheUrl = 11;

void WriteLine(IWdLogEx* log, const wchar_t* module, const wchar_t* format, ...) {
  if (!log->IsLevelEnabled(LOG_TRACE)) return;
  LogRecord record{};
  record.size = sizeof record;
  record.level = LOG_TRACE;
  record.module = module;
  record.file = L"bare_gui.cc";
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

// The core started in the window as a launch starts it, the URL opened, and
// the messages run until the opener has stayed its time; false when the
// bridge is not loaded or refuses.
bool RunTheCore(HINSTANCE instance, HWND window, const std::wstring& folder, DWORD stayMs) {
  HMODULE bridge = GetModuleHandleW(L"LoomBridge.dll");
  const std::vector<std::wstring> url = Arguments(L"url");
  if (!bridge || url.empty()) return false;
  auto version = Export<Func_getBridgeVersion_t>(bridge, "Func_getBridgeVersion");
  auto setGlobalCallBack = Export<Func_setGlobalCallBack_t>(bridge, "Func_setGlobalCallBack");
  auto initCef = Export<Func_initCef_t>(bridge, "Func_initCef");
  auto createBrowser = Export<Func_createBrowser_t>(bridge, "Func_createBrowser");
  auto uninitCef = Export<Func_uninitCef_t>(bridge, "Func_uninitCef");
  if (!version || !setGlobalCallBack || !initCef || !createBrowser || !uninitCef ||
      version() != kLoomBridgeVersion)
    return false;
  static FloorCore core;
  setGlobalCallBack(&core);
  const std::wstring resources = folder + L"cefresources\\";
  const std::wstring logFile = folder + L"cef.log";
  const int started =
      initCef(instance, kLoomLocale, resources.c_str(), L"", logFile.c_str(), 0, kLoomUserAgent);
  if (started != -1) return false;
  BrowserBase* browser = createBrowser(window, 0);
  if (browser) {
    FloorView view(browser, url.front(), stayMs);
    browser->SetCallBack(&view);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }
  uninitCef();
  return browser != nullptr;
}

}  // namespace
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
#ifdef BARE_REQUIRED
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
#else
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"BareGui";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"BareGui", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                nullptr, instance, nullptr);
#endif
  const wchar_t* stay = wcsstr(commandLine, L"/stay=");
  const DWORD stayMs = wcstoul(stay ? stay + 6 : commandLine, nullptr, 10);
#ifdef BARE_REQUIRED
  AskAsTheLoginProbe();
  const std::wstring folder = ProgramFolder();
  LookAtTheCoresFiles(folder);
  const bool stayed = RunTheCore(instance, window, folder, stayMs);
#else
  const bool stayed = false;
#endif
#ifdef BARE_SHELL
  LARGE_INTEGER frequency, shellStart, shellEnd;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&shellStart);
  if (SUCCEEDED(CoInitialize(nullptr))) {
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
      IPersistFile* file = nullptr;
      if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        // The link the "save" run left, as the launcher loads its shortcut.
        wchar_t path[MAX_PATH + 16];
        DWORD length = GetTempPathW(MAX_PATH, path);
        if (length > 0 && length < MAX_PATH) {
          wcscat(path, L"bare_gui.lnk");
          if (wcscmp(commandLine, L"save") == 0) {
            wchar_t program[MAX_PATH];
            GetModuleFileNameW(nullptr, program, MAX_PATH);
            link->SetPath(program);
            link->SetArguments(L"/miniappid=pm01c7e2a94b3d5f10 /startfrom=link");
            link->SetIconLocation(program, 0);
            file->Save(path, TRUE);
          } else if (SUCCEEDED(file->Load(path, STGM_READ))) {
            wchar_t target[MAX_PATH];
            link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
            wchar_t arguments[MAX_PATH];
            link->GetArguments(arguments, MAX_PATH);
          }
        }
        file->Release();
      }
      link->Release();
    }
    CoUninitialize();
  }
  QueryPerformanceCounter(&shellEnd);
  const int exitCode =
      static_cast<int>((shellEnd.QuadPart - shellStart.QuadPart) * 1000000 / frequency.QuadPart);
#else
  const int exitCode = 0;
#endif
  if (stayMs > 0 && !stayed) {
    SetTimer(window, 1, stayMs, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
      DispatchMessageW(&message);
  }
  DestroyWindow(window);
#ifdef BARE_REQUIRED
  if (SUCCEEDED(com)) CoUninitialize();
#endif
  return exitCode;
}
