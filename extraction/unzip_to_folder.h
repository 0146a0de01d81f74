// Extracts a ZIP archive into a folder, never refreshing what is there.
#pragma once

#include <string>

#include "extraction/extraction_files.h"

// True when every entry was extracted or skipped; the first entry that fails
// ends the extraction with false. Existing targets are skipped; names that
// leave the folder or that Windows reads as something else (see
// entry_name.h) are skipped; targets longer than 259 characters fail. A file
// appears under its name only once it is whole and checked.
bool UnzipToFolder(const std::wstring& archive, const std::wstring& folder);

// The same, through the given file operations.
bool UnzipToFolder(const std::wstring& archive, const std::wstring& folder,
                   extraction::Files& files);
