// Scratch places for tests: a folder and a registry key of their own,
// removed again when the test ends.
#pragma once

#include <windows.h>

#include <string>

namespace test {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // With its trailing backslash.
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }

 private:
  std::wstring path_;
};

// A key below HKEY_CURRENT_USER\Software\PennantTests, deleted afterwards.
class ScratchKey {
 public:
  ScratchKey();
  ~ScratchKey();
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  HKEY key() const { return key_; }
  // "HKEY_CURRENT_USER\Software\PennantTests\<name>"
  const std::wstring& fullPath() const { return fullPath_; }
  const std::wstring& subKey() const { return subKey_; }

 private:
  HKEY key_ = nullptr;
  std::wstring subKey_;
  std::wstring fullPath_;
};

// Closes every dialog box that this process shows while it lives (the shell's
// own error boxes, say), and counts them.
class BoxCloser {
 public:
  BoxCloser();
  ~BoxCloser();
  BoxCloser(const BoxCloser&) = delete;
  BoxCloser& operator=(const BoxCloser&) = delete;
  int closed() const { return closed_; }

 private:
  static DWORD WINAPI Watch(void* self);
  HANDLE thread_ = nullptr;
  volatile LONG stop_ = 0;
  volatile LONG closed_ = 0;
};

// A file of the build (a Unix path) as Wine shows it, on drive Z:.
std::wstring WinePath(const std::string& unixPath);

// CreateProcessW for a test's helper program, tried three times in all: on a
// loaded machine Wine was seen to refuse one start of a freshly copied
// program, once in many runs. Refused starts are printed with their errors;
// false when all three were refused.
bool StartProgram(std::wstring commandLine, DWORD flags, PROCESS_INFORMATION* started);

std::wstring ReadFileText(const std::wstring& path);
bool FileExists(const std::wstring& path);
std::wstring UniqueName();
// Deletes a key and everything below it; ignores a missing key.
void DeleteTree(HKEY root, const std::wstring& subKey, REGSAM view = 0);

}  // namespace test
