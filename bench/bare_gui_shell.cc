// The floor of the launcher's shortcut check: the bare program (bare_gui.cc)
// also asking the shell for a link object in a COM apartment and loading a
// link and reading its target and arguments, as the launcher's check does.
//
//   bare_gui_shell.exe        loads the link that "save" left
//   bare_gui_shell.exe save   makes that link in the temporary folder
//                             instead, with one save
//   bare_gui_shell.exe /first /iconbytes=N
//                             makes a desktop link with the calls a first
//                             launch makes for its shortcut and nothing else
//                             (run in a world as its launcher is)
// The exit code is the time the shell part took, in microseconds, timed from
// inside as the launcher's steps are.
#include <windows.h>

#include <cwchar>

#include "bench/bare_floor.h"
#include "bench/floor_link.h"

namespace {

// The link in the temporary folder saved or loaded, as the launcher does its shortcut.
void SaveOrLoadTheLink(bool save) {
  WithShellLink([save](IShellLinkW* link, IPersistFile* file) {
    wchar_t path[MAX_PATH + 16];
    const DWORD length = GetTempPathW(MAX_PATH, path);
    if (length == 0 || length >= MAX_PATH) return;
    wcscat(path, L"bare_gui.lnk");
    if (!save) {
      ReadLink(link, file, path);
      return;
    }
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    link->SetPath(program);
    link->SetArguments(L"/miniappid=pm01c7e2a94b3d5f10 /startfrom=link");
    link->SetIconLocation(program, 0);
    file->Save(path, TRUE);
  });
}

// A first launch's shortcut: the desktop found, a load that fails, the target
// set and saved, the icon written beside the program, its short path, the
// icon and the arguments set and the link saved again.
void MakeAsAFirstLaunch(DWORD iconBytes) {
  wchar_t path[MAX_PATH + 16];
  if (!SHGetSpecialFolderPathW(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE)) return;
  wcscat(path, L"\\bare_gui.lnk");
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  WithShellLink([&](IShellLinkW* link, IPersistFile* file) {
    if (SUCCEEDED(file->Load(path, STGM_READWRITE))) return;  // a first launch finds none
    link->SetPath(program);
    file->Save(path, TRUE);

    wchar_t icon[MAX_PATH + 32];
    wcscpy(icon, program);
    *(wcsrchr(icon, L'\\') + 1) = L'\0';
    wcscat(icon, L"miniappicon");
    CreateDirectoryW(icon, nullptr);
    wcscat(icon, L"\\bare_gui.ico");
    HANDLE out = CreateFileW(icon, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    static BYTE bytes[1 << 20];
    DWORD written = 0;
    WriteFile(out, bytes, iconBytes < sizeof bytes ? iconBytes : sizeof bytes, &written, nullptr);
    CloseHandle(out);
    wchar_t shortIcon[MAX_PATH];
    const DWORD shortLength = GetShortPathNameW(icon, shortIcon, MAX_PATH);
    link->SetIconLocation(shortLength > 0 && shortLength < MAX_PATH ? shortIcon : icon, 0);
    link->SetArguments(L"/miniappid=pm01c7e2a94b3d5f10 /startfrom=link");
    file->Save(path, TRUE);
  });
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  // A first launch makes its shortcut before it has a window: the apartment's
  // window is then its first, and pays for the display's start.
  const bool first = wcsstr(commandLine, L"/first") != nullptr;
  HWND window = first ? nullptr : MakeBareWindow(instance);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (SUCCEEDED(CoInitialize(nullptr))) {
    if (first) {
      const wchar_t* bytes = wcsstr(commandLine, L"/iconbytes=");
      MakeAsAFirstLaunch(bytes ? wcstoul(bytes + 11, nullptr, 10) : 0);
    } else {
      SaveOrLoadTheLink(wcscmp(commandLine, L"save") == 0);
    }
    CoUninitialize();
  }
  QueryPerformanceCounter(&end);
  if (!window) window = MakeBareWindow(instance);
  DestroyWindow(window);
  return static_cast<int>((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
}
