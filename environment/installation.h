// The launcher's traces in the system: its uninstall entry and the game's
// desktop shortcut with its icon.
#pragma once

#include <string>

namespace MiniAppMisc {

// The uninstall entry "MiniAPP_<id>" as stored, beside what it should hold.
struct UninstallEntry {
  std::wstring key;
  std::wstring folder;
  std::wstring fileName;
  std::wstring storedFolder;
  std::wstring storedName;

  bool FolderDiffers() const { return storedFolder.empty() || storedFolder != folder; }
  bool NameDiffers() const { return storedName.empty() || storedName != fileName; }
  // Whether UpdateRegInfo has anything to write.
  bool Changed() const { return FolderDiffers() || NameDiffers(); }
};

// Reads the entry once; nothing is written.
UninstallEntry ReadRegInfo();
// Brings the entry read up to date: true when a value was missing or
// different and a write was attempted.
bool UpdateRegInfo(const UninstallEntry& entry);

// The desktop shortcut's path for the mini app, into a 1024-character buffer.
// False (and an empty buffer) when the desktop folder is unknown: the name
// alone would put the shortcut in the current folder or at a drive's root.
bool GetShortcutPath(wchar_t* buffer);
// True when a usable shortcut is on the desktop, possibly after repairing it.
bool IsShortcutValid();
// Makes (or takes over) the shortcut, with the game's icon and arguments.
bool CreateShortcut();

// The uninstall entry's full registry path for an id.
std::wstring UninstallEntryPath(const std::wstring& miniAppId);

}  // namespace MiniAppMisc
