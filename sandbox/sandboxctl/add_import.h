// Adds a library to the imports of a process started suspended, in its
// memory, before its loader has read them: the loader then loads that
// library with the program's own, before the program's code runs. Works on
// a program of either bitness from a helper of either.
#pragma once

#include <windows.h>

#include <string>

namespace sandbox {

// library: a name the loader finds (a file of the system folder); function:
// one of its exports, imported by name. Empty on success, else what failed
// and its Win32 error.
std::string AddImport(HANDLE process, const std::wstring& exePath, const char* library,
                      const char* function);

}  // namespace sandbox
