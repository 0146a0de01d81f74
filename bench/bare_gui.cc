// The floors of the launch: a bare Win32 GUI program that makes a window and
// ends (importing kernel32 and user32 only), and, built with BARE_SHELL, the
// same program also asking the shell for a link object and loading a link
// that is not there, as the launcher's shortcut check does.
//
//   bare_gui.exe [STAY_MS]   with STAY_MS, lives that long with its window so
//                            that its memory can be read while it runs
//   bare_gui_shell.exe save  also makes a link in the temporary folder and
//                            deletes it again, as a first launch does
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
  if (SUCCEEDED(CoInitialize(nullptr))) {
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
      IPersistFile* file = nullptr;
      if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        file->Load(L"C:\\users\\Public\\Desktop\\none.lnk", STGM_READ);
        wchar_t path[MAX_PATH + 16];
        DWORD length = GetTempPathW(MAX_PATH, path);
        if (wcscmp(commandLine, L"save") == 0 && length > 0 && length < MAX_PATH) {
          wcscat(path, L"bare_gui.lnk");
          wchar_t program[MAX_PATH];
          GetModuleFileNameW(nullptr, program, MAX_PATH);
          link->SetPath(program);
          link->SetIconLocation(program, 0);
          if (SUCCEEDED(file->Save(path, TRUE))) DeleteFileW(path);
        }
        file->Release();
      }
      link->Release();
    }
    CoUninitialize();
  }
#endif
  DWORD stayMs = wcstoul(commandLine, nullptr, 10);
  if (stayMs > 0) {
    SetTimer(window, 1, stayMs, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
      DispatchMessageW(&message);
  }
  DestroyWindow(window);
  return 0;
}
