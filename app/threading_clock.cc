// The statically linked threading library (winpthreads) calls kernel32's
// GetTickCount64 through its import pointer, which would put that Vista
// function in the image's import table: the XP loader then refuses to start
// the program at all. This object defines the pointer itself, so the linker
// takes it instead of kernel32's import. It is one of the program's own
// objects (app/CMakeLists.txt), linked whatever else the program uses;
// image.xp_imports fails if the import comes back.
#include <windows.h>

#include "platform/newer_exports.h"

extern "C" {
#if defined(__i386__)
ULONGLONG(WINAPI* pennant_tick_count64_import)() asm("__imp__GetTickCount64@0") =
    platform::TickCount64;
#else
ULONGLONG(WINAPI* pennant_tick_count64_import)() asm("__imp_GetTickCount64") =
    platform::TickCount64;
#endif
}
