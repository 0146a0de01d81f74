// One shortcut (.lnk) file through the shell's link object, for one
// operation: COM is initialised for the object's lifetime.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <string>

class ShellLinkFile {
 public:
  ShellLinkFile();
  ~ShellLinkFile();
  ShellLinkFile(const ShellLinkFile&) = delete;
  ShellLinkFile& operator=(const ShellLinkFile&) = delete;

  // Makes the shell's link object; false (holding nothing) when it cannot,
  // or when one is held already.
  bool Create();
  // Loads the file and reads its target; with createIfMissing and a target, a
  // file that cannot be loaded is begun with that target (not saved).
  bool Open(const std::wstring& path, bool createIfMissing, const wchar_t* target);
  // Reloads the file and sets its target (not saved).
  bool SetTarget(const std::wstring& target);
  // Sets the icon, by its short path where there is one (not saved).
  bool SetIcon(const std::wstring& iconFile);
  // Whether the link names an icon of its own.
  bool HasIcon();
  // Sets the arguments when they differ (not saved).
  bool SetArguments(const std::wstring& arguments);
  bool GetArguments(std::wstring& arguments);
  // Saves to the file opened, replacing it whole; never a link whose target
  // could not be set.
  bool Save();
  void Release();

  const std::wstring& targetPath() const { return targetPath_; }

 private:
  bool Load(const std::wstring& path);

  Microsoft::WRL::ComPtr<IShellLinkW> link_;
  Microsoft::WRL::ComPtr<IPersistFile> persist_;
  std::wstring linkPath_;
  std::wstring targetPath_;
  std::wstring iconPath_;
  int iconIndex_ = 0;
  // The last target given could not be set: Save refuses.
  bool targetFailed_ = false;
  bool comInitialised_ = false;
};
