/*
 * Gives tests scratch folders, registry keys and files to work with, and starts helper programs.
 * Folders and keys are created in constructors and removed in destructors, so a test's cleanup
 * follows scope; both take their names from one shared generator, which keeps parallel test
 * processes apart. Dialog boxes are dismissed by a background thread that shares a stop flag and a
 * counter with its owning object.
 */
#include "tests/test_support.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace test {

// Process id and tick count separate processes, and the interlocked counter separates calls within
// one, even from several threads: process 812 at tick 5000 gets t812_5000_1, then t812_5000_2
// within the same tick.
std::wstring UniqueName() {
  static LONG counter = 0;
  wchar_t name[64];
  swprintf(name, 64, L"t%lu_%lu_%ld", GetCurrentProcessId(), GetTickCount(),
           InterlockedIncrement(&counter));
  return name;
}

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"pennant_" + UniqueName() + L"\\";
  CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() {
  // Drops the trailing backslash so that the folder itself is named.
  std::wstring from = path_.substr(0, path_.size() - 1);
  from.push_back(L'\0');  // double terminator for SHFileOperation
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_NO_UI;
  SHFileOperationW(&operation);
}

ScratchKey::ScratchKey() {
  subKey_ = L"Software\\PennantTests\\" + UniqueName();
  fullPath_ = L"HKEY_CURRENT_USER\\" + subKey_;
  RegCreateKeyExW(HKEY_CURRENT_USER, subKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key_, nullptr);
}

ScratchKey::~ScratchKey() {
  if (key_) RegCloseKey(key_);
  DeleteTree(HKEY_CURRENT_USER, subKey_);
}

// Works depth first, because RegDeleteKeyExW refuses a key that still has subkeys. The same view
// goes to the open and the delete, so both act on the same registry view.
void DeleteTree(HKEY root, const std::wstring& subKey, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
  for (;;) {
    wchar_t name[256];
    DWORD chars = 256;
    // The index stays 0: deleting a child moves the next one into its place, so counting up would
    // skip keys.
    if (RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    DeleteTree(root, subKey + L"\\" + name, view);
  }
  RegCloseKey(key);
  RegDeleteKeyExW(root, subKey.c_str(), view, 0);
}

BoxCloser::BoxCloser() { thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr); }

BoxCloser::~BoxCloser() {
  // The thread uses this object's members, so it has to end before they go.
  InterlockedExchange(&stop_, 1);
  WaitForSingleObject(thread_, 10000);
  CloseHandle(thread_);
}

DWORD WINAPI BoxCloser::Watch(void* context) {
  auto* self = static_cast<BoxCloser*>(context);
  std::vector<HWND> asked;  // each box is counted once, however long it takes to go
  while (!self->stop_) {
    HWND box = nullptr;
    // Passing the previous box resumes the search after it; #32770 is the system's dialog class.
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(box, &owner);
      if (owner == GetCurrentProcessId() && IsWindowVisible(box)) {
        // Counted before the box can go: its caller may look as soon as it has.
        if (std::find(asked.begin(), asked.end(), box) == asked.end()) {
          asked.push_back(box);
          InterlockedIncrement(&self->closed_);
        }
        // Posting doesn't wait for the box to close, so a later pass may find it and ask again.
        PostMessageW(box, WM_CLOSE, 0, 0);
        Sleep(200);
      }
    }
    Sleep(50);
  }
  return 0;
}

std::wstring ReadFileText(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"<missing>";
  std::vector<char> bytes(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  // Widens byte by byte without decoding, so a UTF-8 character of two bytes becomes two wide
  // characters.
  return std::wstring(bytes.begin(), bytes.begin() + read);
}

std::wstring WinePath(const std::string& unixPath) {
  std::wstring path = L"Z:";
  // For example, /tmp/a.exe becomes Z:\tmp\a.exe.
  for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

// The command line is taken by value because CreateProcessW may write to its buffer. On success
// the caller owns both handles in started.
bool StartProgram(std::wstring commandLine, DWORD flags, PROCESS_INFORMATION* started) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    *started = PROCESS_INFORMATION{};
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                       &startup, started))
      return true;
    std::printf("start %d of %ls refused, error %lu\n", attempt, commandLine.c_str(),
                GetLastError());
    if (attempt < 3) Sleep(200);
  }
  return false;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace test
