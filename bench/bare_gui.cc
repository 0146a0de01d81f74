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
// argument (the suite's, the bridge, iphlpapi), makes its window and then asks
// the system what the login probe asks it: the process list once for each of
// Parley's two programs, the main module of each process found, and the TCP
// table through iphlpapi.dll loaded for that call.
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
#endif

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

// Every library named by a "/load=PATH" argument, loaded and kept.
void LoadNamedLibraries() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return;
  for (int i = 1; i < count; ++i)
    if (wcsncmp(arguments[i], L"/load=", 6) == 0) LoadLibraryW(arguments[i] + 6);
  LocalFree(arguments);
}

// The login probe's questions to the system, without its answers' use.
void AskAsTheLoginProbe() {
  for (const wchar_t* name : {L"parley.exe", L"parleyapp.exe"}) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) continue;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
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

}  // namespace
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"BareGui";
  RegisterClassW(&windowClass);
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
#endif
  HWND window = CreateWindowExW(0, L"BareGui", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                nullptr, instance, nullptr);
#ifdef BARE_REQUIRED
  AskAsTheLoginProbe();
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
  const wchar_t* stay = wcsstr(commandLine, L"/stay=");
  DWORD stayMs = wcstoul(stay ? stay + 6 : commandLine, nullptr, 10);
  if (stayMs > 0) {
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
