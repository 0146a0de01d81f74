// Desktop shortcuts made and read through the shell's link object.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <sddl.h>
#include <psapi.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"
#include "sandbox/sandboxctl/sandboxctl.h"

namespace sandboxctl {
namespace {

// Writes links to the user's desktop folder and reads them back, using the shell's link object for
// the contents and its IPersistFile side for the file. Both commands start COM, build their paths
// from the folder name, which ends in a backslash unless it is empty, and release the interfaces
// before COM is closed.
std::wstring Desktop() {
  wchar_t path[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, path, CSIDL_DESKTOPDIRECTORY, TRUE);
  std::wstring desktop = path;
  if (!desktop.empty() && desktop.back() != L'\\') desktop += L'\\';
  return desktop;
}

}  // namespace

// The name is used as given, so it needs its own ".lnk" for ReadShortcuts to find the file. Gives
// 0 only when the link was saved.
int MakeShortcut(const wchar_t* name, const wchar_t* target, const wchar_t* arguments) {
  CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  int status = 1;
  // The second call runs only if the first gave a link; whatever was not obtained stays null,
  // which the releases below test for.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    link->SetPath(target);
    link->SetArguments(arguments);
    status = SUCCEEDED(file->Save((Desktop() + name).c_str(), TRUE)) ? 0 : 1;
  }
  if (file) file->Release();
  if (link) link->Release();
  CoUninitialize();
  return status;
}

// Gives 0 even when the desktop holds no links. A link that cannot be loaded gets no record, and
// the walk goes on.
int ReadShortcuts() {
  CoInitialize(nullptr);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((Desktop() + L"*.lnk").c_str(), &data);
  while (find != INVALID_HANDLE_VALUE) {
    std::wstring path = Desktop() + data.cFileName;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t target[MAX_PATH] = {}, linkInfo[MAX_PATH] = {}, arguments[1024] = {},
              icon[MAX_PATH] = {};
      int iconIndex = 0;
      // The target from the link's item list, which holds the whole name; the
      // link-info path beside it is in the ANSI code page of the system that
      // wrote the link, and loses what that code page cannot say.
      PIDLIST_ABSOLUTE items = nullptr;
      if (SUCCEEDED(link->GetIDList(&items)) && items) {
        // An item with no file system path, such as a virtual folder, leaves the target empty, so
        // the link-info path can stand in below.
        if (!SHGetPathFromIDListW(items, target)) target[0] = L'\0';
        // The item list is allocated for the caller, who must free it.
        CoTaskMemFree(items);
      }
      // The raw path may still hold environment variables, unexpanded.
      link->GetPath(linkInfo, MAX_PATH, nullptr, SLGP_RAWPATH);
      if (!target[0]) lstrcpynW(target, linkInfo, MAX_PATH);
      link->GetArguments(arguments, 1024);
      link->GetIconLocation(icon, MAX_PATH, &iconIndex);
      // The icon's long path, as a user would see it in the file's properties.
      wchar_t longIcon[MAX_PATH] = {};
      // The result is 0 on failure, for instance when the icon file is missing, and the needed
      // size when the buffer is too small, say 300 against 260. In both cases the record repeats
      // the stored icon path.
      DWORD length = icon[0] ? GetLongPathNameW(icon, longIcon, MAX_PATH) : 0;
      sandbox::AppendRecord(
          L"shortcuts.jsonl",
          "{\"path\": " + sandbox::Json(path) + ", \"name\": " + sandbox::Json(data.cFileName) +
              ", \"target\": " + sandbox::Json(target) + ", \"linkInfoPath\": " +
              sandbox::Json(linkInfo) + ", \"arguments\": " +
              sandbox::Json(arguments) + ", \"iconLocation\": " + sandbox::Json(icon) +
              ", \"iconLongPath\": " +
              sandbox::Json(length > 0 && length < MAX_PATH ? longIcon : icon) +
              ", \"iconIndex\": " + std::to_string(iconIndex) + "}");
    }
    // Released on each pass, also after a failed load, since the next pass makes a new link
    // object.
    if (file) file->Release();
    if (link) link->Release();
    if (!FindNextFileW(find, &data)) break;
  }
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  CoUninitialize();
  return 0;
}

}  // namespace sandboxctl
