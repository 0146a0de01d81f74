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

// Whether a file name found in a search is prefix (compared without case:
// the search also matches short names), a mark, then terminator, and the
// mark's process has ended: what a launcher that was cut off left behind.
bool IsAbandoned(const wchar_t* name, const std::wstring& prefix, wchar_t terminator);

}  // namespace platform
