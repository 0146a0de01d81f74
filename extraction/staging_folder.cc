#include "extraction/staging_folder.h"

#include <windows.h>

#include <cwchar>

#include "platform/owner_mark.h"
#include "platform/scoped_handle.h"

namespace extraction {
namespace {

constexpr wchar_t kMarker[] = L".~pnz";

}  // namespace

std::wstring LongPath(const std::wstring& path) {
  // A path already in long form comes back as it is, so applying this twice does no harm.
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {};
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
  // The first call returns the size with the terminator, the second the length without it. A
  // length not below the size means the path no longer fitted, for instance because the current
  // directory changed in between.
  if (length == 0 || length >= full.size()) return {};
  full.resize(length);
  // "C:\games\a" becomes "\\?\C:\games\a", and "\\server\share\a" becomes
  // "\\?\UNC\server\share\a". Device paths beginning "\\.\" are refused.
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.compare(0, 2, L"\\\\") == 0 && full.compare(0, 4, L"\\\\.\\") != 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return {};
}

std::wstring NewStagingFolder(const std::wstring& root) {
  const std::wstring longRoot = LongPath(root);
  if (longRoot.empty()) return {};
  static volatile LONG folders = 0;
  wchar_t number[16];
  swprintf(number, 16, L".%lx", static_cast<unsigned long>(InterlockedIncrement(&folders)));
  return longRoot + kMarker + platform::OwnerMark() + number;
}

void RemoveAbandonedStaging(Files& files, const std::wstring& root) {
  const std::wstring longRoot = LongPath(root);
  const size_t slash = longRoot.find_last_of(L'\\');
  if (longRoot.empty() || slash == std::wstring::npos) return;
  const std::wstring parent = longRoot.substr(0, slash + 1);
  const std::wstring prefix = longRoot.substr(slash + 1) + kMarker;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((parent + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // "<mark>.<n>" after the marker.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        platform::IsAbandoned(found.cFileName, prefix, L'.'))
      RemoveTree(files, parent + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void RemoveTree(Files& files, const std::wstring& path) {
  // For a link these are the attributes of the link itself, not of what it points to.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    files.Delete(path);
    return;
  }
  // A junction or directory link is not listed, since that would delete files in its target;
  // RemoveFolder below takes away just the link.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        RemoveTree(files, path + L'\\' + name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  // Windows removes only empty folders, so the contents go first. If something inside could not be
  // deleted, this fails too and the folder remains.
  files.RemoveFolder(path);
}

}  // namespace extraction
