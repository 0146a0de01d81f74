// Extracts a ZIP archive into a folder, never refreshing what is there.
#pragma once

#include <string>

// True when every entry was extracted or skipped; the first entry that fails
// ends the extraction with false. Existing targets, absolute names and names
// with ".." are skipped; targets longer than 259 characters fail. A file
// appears under its name only once it is whole and checked.
bool UnzipToFolder(const std::wstring& archive, const std::wstring& folder);
