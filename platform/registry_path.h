// Registry values by full path ("HKEY_LOCAL_MACHINE\SOFTWARE\Orrin\Wardex"),
// each call choosing the 32-bit or 64-bit view itself.
#pragma once

#include <windows.h>

#include <string>

// The value as text; empty for every failure (and for a stored empty text).
std::wstring ReadRegistryString(const std::wstring& fullPath, const std::wstring& valueName);
// True when the text was written; an empty text is never written.
bool WriteRegistryString(const std::wstring& fullPath, const std::wstring& valueName,
                         const std::wstring& text);
bool Is64BitWindows();

// The view that a plain open of HKEY_LOCAL_MACHINE\SOFTWARE gives the 32-bit
// program on 64-bit Windows (the redirected one). Asked for explicitly, so
// that the x86_64 build reads the same values; 32-bit Windows ignores it.
constexpr REGSAM kProgramView = KEY_WOW64_32KEY;

namespace registry_path {

// Splits a full path into its root and sub-key. The root name compares with
// case; the sub-key must have at least two levels.
bool Split(const std::wstring& fullPath, HKEY* root, std::wstring* subKey);

// KEY_WOW64_64KEY on 64-bit Windows unless the path names the 32-bit view
// ("Wow6432Node\", any case); KEY_WOW64_32KEY otherwise.
REGSAM ViewFor(const std::wstring& fullPath, bool is64BitWindows);

// True for the processor architectures of 64-bit Windows (ARM64 excluded).
bool Is64BitArchitecture(WORD processorArchitecture);

}  // namespace registry_path
