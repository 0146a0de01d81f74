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

namespace registry_path {

// The program's bitness and the system's: together with a path and a view
// flag they decide which key is reached.
struct Platform {
  bool program64;
  bool windows64;
};
// This build on this machine.
Platform CurrentPlatform();

// The flag for a plain open under HKEY_LOCAL_MACHINE\SOFTWARE that reaches
// what the 32-bit program reads: the redirected view on 64-bit Windows, asked
// for explicitly so that the x86_64 build reads the same; none on 32-bit
// Windows, which has one view.
REGSAM ProgramView(Platform platform);

// The full path of an uninstall entry (discovery reads them, registration
// writes one): under WOW6432Node on 64-bit Windows, where the 32-bit
// program's entries live.
std::wstring UninstallEntryPath(const std::wstring& entryName, Platform platform);

// Splits a full path into its root and sub-key. The root name compares with
// case; the sub-key must have at least two levels.
bool Split(const std::wstring& fullPath, HKEY* root, std::wstring* subKey);

// KEY_WOW64_64KEY on 64-bit Windows unless the path names the 32-bit view
// ("Wow6432Node\", any case); KEY_WOW64_32KEY otherwise.
REGSAM ViewFor(const std::wstring& fullPath, bool is64BitWindows);

// True for the processor architectures of 64-bit Windows (ARM64 excluded).
bool Is64BitArchitecture(WORD processorArchitecture);

}  // namespace registry_path
