// The floor of the launcher's shortcut check: the bare program (bare_gui.cc)
// also asking the shell for a link object in a COM apartment and loading a
// link and reading its target and arguments, as the launcher's check does.
//
//   bare_gui_shell.exe        loads the link that "save" left
//   bare_gui_shell.exe save   makes that link in the temporary folder
//                             instead, as a first launch makes its shortcut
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

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  HWND window = MakeBareWindow(instance);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (SUCCEEDED(CoInitialize(nullptr))) {
    SaveOrLoadTheLink(wcscmp(commandLine, L"save") == 0);
    CoUninitialize();
  }
  QueryPerformanceCounter(&end);
  DestroyWindow(window);
  return static_cast<int>((end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
}
