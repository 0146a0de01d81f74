// A library that only exists: the browser core's files that the launcher
// copies but never calls (loomcore.dll, d3dcompiler_47.dll, libEGL.dll,
// libGLESv2.dll).
#include <windows.h>

extern "C" __declspec(dllexport) int StandInLibrary() { return 1; }
