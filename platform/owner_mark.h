// A name that says which process made it: "<process id>.<its start time>",
// both hexadecimal, so that a later process can tell a name whose maker has
// ended (a launcher that was cut off) from one a running launcher still
// works on, even when the id has been given to another process since.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// This process's mark.
std::wstring OwnerMark();

// Reads a mark at the start of text; *end just past it. False when there is none.
bool ParseOwnerMark(const wchar_t* text, DWORD* processId, unsigned long long* started,
                    const wchar_t** end);

// True only when the process that made the mark has ended (or its id now
// belongs to a process started at another time). A process that cannot be
// asked counts as running.
bool OwnerIsGone(DWORD processId, unsigned long long started);

}  // namespace platform
