// One rule, decided once per entry name, for where an archive's entry goes
// below the folder it is extracted into. Free of Win32.
//
// Windows gives some names another meaning than a file of that name: device
// names ("NUL", "con.txt", "COM1"), a trailing dot or space (dropped by the
// ordinary path functions, kept by "\\?\" paths), "." and ".." elements, a
// ":" (a drive, or an NTFS stream). Such a name would give different files
// on different paths, or none that ordinary tools can open, so it is refused
// as a whole, like a name that leaves the folder.
#pragma once

#include <string>

namespace extraction {

// The entry's path below the folder: elements joined by backslashes, without
// a folder entry's trailing separator. Empty when the name is refused.
std::wstring RelativeTarget(const std::wstring& storedName);

}  // namespace extraction
