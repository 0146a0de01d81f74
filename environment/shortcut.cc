// The game's desktop shortcut and its icon.
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "environment/catalogue.h"
#include "environment/installation.h"
#include "environment/launch_context.h"
#include "environment/shell_link_file.h"
#include "platform/log_helper.h"
#include "platform/utils.h"

namespace MiniAppMisc {

namespace {

// Callers of GetShortcutPath must pass a buffer of this many characters; the function gets only a
// pointer and cannot check it.
constexpr size_t kShortcutPathChars = 1024;

// What the C library's tolower does in the default locale: ASCII letters only.
std::wstring AsciiLower(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

std::wstring ShortcutArguments(const std::wstring& miniAppId) {
  std::wstring arguments;
  FormatString(arguments, L"/miniappid=%s /startfrom=link", miniAppId.c_str());
  return arguments;
}

std::wstring GameIconPath(const std::wstring& miniAppId) {
  std::wstring iconFile;
  FormatString(iconFile, L"%sminiappicon\\%s.ico", GetExeDir().c_str(), miniAppId.c_str());
  return iconFile;
}

// Writes the game's icon file from its resource (an existing file is
// overwritten); whether the file is there afterwards.
bool WriteGameIcon(const std::wstring& miniAppId, const std::wstring& iconFile) {
  CreateFolderPath(iconFile.substr(0, iconFile.find_last_of(L'\\') + 1));
  const int iconResource = MiniAppCatalogue::IconResourceId(miniAppId);
  if (HRSRC resource = FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconResource),
                                     L"PNG"))
    WriteResourceToFile(iconFile, resource);
  return PathFileExistsW(iconFile.c_str()) != FALSE;
}

}  // namespace

// When the catalogue has no name for the id, the result is still true and holds just the desktop
// folder with its trailing backslash. Callers therefore check the name themselves.
bool GetShortcutPath(wchar_t* buffer) {
  buffer[0] = L'\0';
  const std::wstring* name = MiniAppCatalogue::ShortcutFileName(GetMiniAppId());
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE) || !buffer[0]) {
    buffer[0] = L'\0';
    return false;
  }
  std::wstring path = buffer;
  if (path.back() != L'\\') path += L'\\';
  if (name) path += *name;
  // A path that does not fit is no path (XP's msvcrt has no wcscat_s).
  if (path.size() >= kShortcutPathChars) {
    buffer[0] = L'\0';
    return false;
  }
  // The extra character is the terminator. The longest path let through has 1023 characters, which
  // with it fills the 1024 exactly.
  wmemcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

bool IsShortcutValid() {
  const std::wstring miniAppId = GetMiniAppId();
  if (!MiniAppCatalogue::ShortcutFileName(miniAppId)) return false;
  wchar_t path[kShortcutPathChars];
  if (!GetShortcutPath(path) || !PathFileExistsW(path)) return false;

  ShellLinkFile link;
  if (!link.Create()) return false;
  if (!link.Open(path, false, nullptr)) {
    link.Release();
    return false;
  }
  std::wstring arguments;
  link.GetArguments(arguments);
  const std::wstring exePath = GetExePath();
  if (AsciiLower(link.targetPath()) == AsciiLower(exePath)) {
    bool repaired = false;
    if (arguments.find(L"startfrom=link") == std::wstring::npos) {
      link.SetArguments(arguments + L" /startfrom=link");
      repaired = true;
    }
    // A shortcut made while its icon could not be written (a disk that had
    // filled), or cut off before it was saved with it, gets the icon once it
    // can be: no later launch makes it again. An icon of the user's stays.
    const std::wstring iconFile = GameIconPath(miniAppId);
    const bool iconThere =
        PathFileExistsW(iconFile.c_str()) || WriteGameIcon(miniAppId, iconFile);
    if (iconThere && !link.HasIcon()) {
      link.SetIcon(iconFile);
      repaired = true;
    }
    if (repaired) link.Save();
    return true;
  }
  // An old shortcut of this game, to a launcher that has moved since.
  if (arguments.find(miniAppId) != std::wstring::npos) {
    if (link.SetTarget(AsciiLower(exePath))) link.Save();
    return true;
  }
  return false;
}

bool CreateShortcut() {
  const std::wstring miniAppId = GetMiniAppId();
  if (!MiniAppCatalogue::ShortcutFileName(miniAppId)) {
    LOG_ERROR(L"MiniAppMisc", L"MiniAppMisc::CreateShortcut",
              L"%s there is no icon res , will not create lnk", miniAppId.c_str());
    return false;
  }
  wchar_t path[kShortcutPathChars];
  if (!GetShortcutPath(path)) return false;
  const std::wstring exePath = GetExePath();
  if (exePath.empty()) return false;

  ShellLinkFile link;
  link.Create();
  link.Open(path, true, exePath.c_str());

  const std::wstring iconFile = GameIconPath(miniAppId);
  if (WriteGameIcon(miniAppId, iconFile)) link.SetIcon(iconFile);

  link.SetArguments(ShortcutArguments(miniAppId));
  link.Save();
  link.Release();
  return true;
}

}  // namespace MiniAppMisc
