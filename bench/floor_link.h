// The shell's link object as the launcher's shortcut code asks for it, for
// the floors that pay what the shortcut check pays. The caller has opened a
// COM apartment.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

// use(link, file) with the link object and its file interface, released after.
template <typename Use>
void WithShellLink(Use use) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    use(link, file);
    file->Release();
  }
  link->Release();
}

// The link at path loaded, and its target and arguments read, as the
// launcher reads its shortcut.
inline void ReadLink(IShellLinkW* link, IPersistFile* file, const wchar_t* path) {
  if (FAILED(file->Load(path, STGM_READ))) return;
  wchar_t target[MAX_PATH], arguments[MAX_PATH];
  link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
  link->GetArguments(arguments, MAX_PATH);
}
