#pragma once

#include <windows.h>

// Functions of Windows newer than XP, looked up at run time so that the
// program still starts on XP (where it tells the user it is not supported
// there). A caller tests the pointer; null means this Windows lacks it.
namespace platform {

using GetTickCount64Function = ULONGLONG(WINAPI*)();
using QueryFullProcessImageNameWFunction = BOOL(WINAPI*)(HANDLE process, DWORD flags,
                                                         LPWSTR path, PDWORD length);

struct NewerExports {
  GetTickCount64Function GetTickCount64;                          // Vista
  QueryFullProcessImageNameWFunction QueryFullProcessImageNameW;  // Vista
};

// kernel32's, looked up once.
const NewerExports& Newer();

// Milliseconds since the system started, 64 bits wide: GetTickCount64, or on
// XP the performance counter, which does not wrap after 49.7 days either.
ULONGLONG WINAPI TickCount64();

}  // namespace platform
