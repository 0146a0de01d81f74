// The floor of a program's start under Wine: a bare Win32 GUI program that
// makes a window and ends, importing kernel32 and user32 only.
//
//   bare_gui.exe [STAY_MS]             with STAY_MS, lives that long with its
//   bare_gui.exe ... /stay=STAY_MS     window (the second form among a
//                                      launcher's arguments)
#include <windows.h>

#include "bench/bare_floor.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  HWND window = MakeBareWindow(instance);
  StayWithWindow(window, StayMs(commandLine));
  DestroyWindow(window);
  return 0;
}
