// Small process, file, resource and text utilities. None of them logs: each
// answers with its result and leaves the reaction to the caller.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <functional>
#include <string>

// Creates every missing folder along an absolute drive path ("C:\a\b").
bool CreateFolderPath(const std::wstring& path);
// Writes one of the program's resources to a file, whole (WriteIntoPlace);
// when the file cannot be replaced now (held open, say) it goes through a
// temporary file and a move at the next start of Windows.
bool WriteResourceToFile(const std::wstring& targetPath, HRSRC resource);
bool WriteBufferToFile(const void* bytes, DWORD count, const std::wstring& path);
// A new, empty, uniquely named file in the temporary folder, or empty.
std::wstring MakeTempFilePath();

namespace platform {
// A system library loaded from the system folder by its full path, never
// through the search order, whose first place is the program's own folder
// (where a planted library of that name would run in the program: the
// DLL-preloading class of Microsoft's security advisory 2269637). A
// reference of the caller's, released with FreeLibrary.
HMODULE LoadSystemLibrary(const wchar_t* name);
}  // namespace platform
enum class PlaceMode {
  // A target that appeared meanwhile (another process made it) is kept and
  // counts as success: a whole file is never written again.
  kKeepExisting,
  // The target gives way to the new file, which is placed even when it could
  // not be flushed (a disk that has filled): the file is made once, and one
  // that is there but not yet durable is better than one missing for good.
  kReplace,
};
// Writes a file that must never be seen half-written: write makes it under a
// name of this process's in the target's folder, and it is flushed and only
// then moved onto the target's name. What launchers that were cut off left
// on their way to the target is removed first.
bool WriteIntoPlace(const std::wstring& target,
                    const std::function<bool(const std::wstring& part)>& write, PlaceMode mode);
// Copies a file into place so (kKeepExisting).
bool CopyFileIntoPlace(const std::wstring& source, const std::wstring& target);
// Moves now, or else schedules the move for the next start of Windows.
bool MoveFileReplace(const std::wstring& from, const std::wstring& to);
// The drive of the Windows folder, such as "C:".
bool GetWindowsDrive(std::wstring& drive);
// Full path of a process's program file (at most 260 characters) as the
// kernel resolved it (junctions and links followed); empty when it cannot be
// read, also on Windows XP. Unlike the module path it also reads a process of
// the other bitness (a 64-bit one from this 32-bit program).
std::wstring ProcessImagePath(HANDLE process);
// Full path of a process's main module as it was started (at most 260
// characters); empty when it cannot be read, as for a 64-bit process seen
// from this 32-bit program. The handle needs PROCESS_VM_READ.
std::wstring ProcessModulePath(HANDLE process);
// Whether two paths name the same existing file, however each is written
// (letter case, short names, a junction or link on the way).
bool SameFile(const std::wstring& first, const std::wstring& second);
// Starts a program from a command line without waiting for it.
bool RunCommandLine(const std::wstring& commandLine);
// Starts a file through the shell's default verb.
bool ShellRun(const wchar_t* file, const wchar_t* parameters);

void FormatString(std::wstring& output, const wchar_t* format, ...);
void FormatStringV(std::wstring& output, const wchar_t* format, va_list arguments);
std::string ToAnsi(const wchar_t* text, int length = -1);
std::string ToAnsi(const std::wstring& text);
