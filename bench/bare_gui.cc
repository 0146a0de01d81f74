// The floors of the launch: a bare Win32 GUI program that makes a window and
// ends (importing kernel32 and user32 only), and, built with BARE_SHELL, the
// same program also asking the shell for a link object and loading a link
// and reading its target and arguments, as the launcher's shortcut check does.
//
//   bare_gui.exe [STAY_MS]   with STAY_MS, lives that long with its window so
//                            that its memory can be read while it runs
//   bare_gui_shell.exe save  makes that link in the temporary folder instead,
//                            as a first launch makes its shortcut
// The shell program's exit code is the time its shell part took, in
// microseconds, timed from inside as the launcher's steps are.
#include <windows.h>
#ifdef BARE_SHELL
#include <shlobj.h>
#include <shobjidl.h>
#endif

#include <cwchar>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"BareGui";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"BareGui", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                nullptr, instance, nullptr);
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
  DWORD stayMs = wcstoul(commandLine, nullptr, 10);
  if (stayMs > 0) {
    SetTimer(window, 1, stayMs, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
      DispatchMessageW(&message);
  }
  DestroyWindow(window);
  return exitCode;
}
