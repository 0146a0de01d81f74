// What Windows users and the shell see of Pennant.exe: its strings, icons,
// manifest and version information.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring ExePath() { return test::WinePath(PENNANT_EXE); }

class PennantResources : public testing::Test {
 protected:
  void SetUp() override {
    // Opened as data, the program's code is not run and its imports are not resolved; only its
    // resources can be reached. Pointers into them hold until FreeLibrary.
    module_ = LoadLibraryExW(ExePath().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, module_) << "cannot open Pennant.exe: " << GetLastError();
  }
  void TearDown() override { FreeLibrary(module_); }

  // A missing id leaves the zeroed buffer empty, so the caller's comparison fails instead of
  // reading stale text. Longer strings are cut to 99 characters.
  std::wstring String(UINT id) {
    wchar_t text[100] = {};
    LoadStringW(module_, id, text, 100);
    return text;
  }
  std::string Manifest() {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), RT_MANIFEST);
    if (!found) return {};
    // The resource has no terminator of its own, so the string's length comes from SizeofResource.
    // The bytes are copied and no longer depend on the module.
    auto bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    return std::string(bytes, SizeofResource(module_, found));
  }
  HMODULE module_ = nullptr;
};

TEST_F(PennantResources, TitleAndClassName) {
  EXPECT_EQ(L"Pennant", String(103));
  EXPECT_EQ(L"PENNANT", String(109));
}

TEST_F(PennantResources, IconsInTheSizesTheShellAsksFor) {
  for (int id : {107, 108}) {
    SCOPED_TRACE(id);
    EXPECT_NE(nullptr, FindResourceW(module_, MAKEINTRESOURCEW(id), RT_GROUP_ICON));
    HANDLE small = LoadImageW(module_, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0);
    EXPECT_NE(nullptr, small);
    if (small) DestroyIcon(static_cast<HICON>(small));
  }
  HANDLE large = LoadImageW(module_, MAKEINTRESOURCEW(107), IMAGE_ICON, 48, 48, 0);
  ASSERT_NE(nullptr, large);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(static_cast<HICON>(large), &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(48, bitmap.bmWidth);
  // GetIconInfo makes new bitmaps for colour and mask that the caller has to delete; destroying
  // the icon does not free them.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(static_cast<HICON>(large));
}

TEST_F(PennantResources, ManifestOfADesktopProgram) {
  std::string manifest = Manifest();
  for (const char* part : {
           "requestedExecutionLevel level=\"asInvoker\"",
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"",  // Windows 7
           "supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"",  // 8
           "supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"",  // 8.1
           "supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"",  // 10 and 11
       })
    EXPECT_NE(std::string::npos, manifest.find(part)) << part;
  // The click at a fixed client point needs the system's scaling of unaware programs.
  EXPECT_EQ(std::string::npos, manifest.find("dpiAware"));
  EXPECT_EQ(std::string::npos, manifest.find("dpiAwareness"));
}

// The LPARAM carries the address of the caller's string. Each text is followed by a line break, so
// a search can demand that a text ends there, and returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectText(HWND window, LPARAM texts) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  reinterpret_cast<std::wstring*>(texts)->append(text).append(L"\n");
  return TRUE;
}

// One version everywhere: the version resource, the manifest and the About box.
TEST_F(PennantResources, OneVersionEverywhere) {
  DWORD ignored = 0;
  // The size is 0 when the file has no version resource, which leaves the vector empty and stops
  // the test at the next line.
  std::vector<BYTE> data(GetFileVersionInfoSizeW(ExePath().c_str(), &ignored));
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(GetFileVersionInfoW(ExePath().c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The query returns a pointer into data rather than a copy, so the vector must stay alive and
  // unchanged while fixed is read.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
  // Each 32-bit half holds two parts, the higher one first: 0x00010000 in the upper half gives 1
  // and 0, so with a lower half of 0 the text is 1.0.0.0.
  const std::wstring version = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwFileVersionLS));
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* value = nullptr;
    // The table is named by its language and code page in hexadecimal: 0409 is U.S. English, 04b0
    // is Unicode. A resource compiled under another pair would not be found.
    ASSERT_TRUE(VerQueryValueW(data.data(), (std::wstring(L"\\StringFileInfo\\040904b0\\") + name).c_str(),
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(version, value);
  }
  const std::string narrow(version.begin(), version.end());
  EXPECT_NE(std::string::npos, Manifest().find("version=\"" + narrow + "\""));

  // The dialog needs no procedure here: its controls exist as soon as it is created, and their
  // texts are read without showing it. They must be collected before DestroyWindow, which takes
  // the controls along.
  HWND about = CreateDialogParamW(module_, MAKEINTRESOURCEW(103), nullptr, nullptr, 0);
  ASSERT_NE(nullptr, about);
  std::wstring texts;
  EnumChildWindows(about, CollectText, reinterpret_cast<LPARAM>(&texts));
  DestroyWindow(about);
  EXPECT_NE(std::wstring::npos, texts.find(L"Pennant, Version " + version + L"\n")) << narrow;
}

TEST_F(PennantResources, VersionInformation) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(ExePath().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(ExePath().c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The upper half pins the version to 1.0, so a new major or minor number has to be changed here
  // as well; the lower half is left open.
  EXPECT_EQ(0x00010000u, fixed->dwFileVersionMS);
  EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
  for (const wchar_t* name : {L"ProductName", L"FileDescription", L"FileVersion",
                              L"ProductVersion", L"OriginalFilename"}) {
    SCOPED_TRACE(testing::Message() << "value " << std::wstring(name).size());
    wchar_t* value = nullptr;
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value),
                               &length));
    // For a string value the length counts characters with the terminator, so 1 would mean an
    // empty text.
    EXPECT_GT(length, 1u);
  }
  wchar_t* product = nullptr;
  VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductName",
                 reinterpret_cast<void**>(&product), &length);
  EXPECT_STREQ(L"Pennant", product);
}

}  // namespace

namespace {

TEST_F(PennantResources, GameIconsAreWholeIconFiles) {
  for (int id = 134; id <= 148; ++id) {
    SCOPED_TRACE(id);
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), L"PNG");
    ASSERT_NE(nullptr, found);
    // The size follows from the icon format: 6 bytes of header, 16 for one entry, 40 for the
    // bitmap header, 48 * 48 * 4 = 9216 for the pixels and 48 rows of 8 bytes = 384 for the mask,
    // 9662 together.
    ASSERT_EQ(9662u, SizeofResource(module_, found));
    auto bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
    // One 48 x 48, 32-bit image right after the directory.
    const unsigned char directory[] = {0, 0, 1, 0, 1, 0, 48, 48, 0, 0, 1, 0, 32, 0};
    EXPECT_EQ(0, memcmp(directory, bytes, sizeof directory));
  }
  // The ids on both sides must be free, so the range is exactly 134 to 148; an icon added at
  // either end means changing the loop and these lines.
  EXPECT_EQ(nullptr, FindResourceW(module_, MAKEINTRESOURCEW(149), L"PNG"));
  EXPECT_EQ(nullptr, FindResourceW(module_, MAKEINTRESOURCEW(133), L"PNG"));
}

TEST_F(PennantResources, MenuAcceleratorsAndAboutBox) {
  HMENU menu = LoadMenuW(module_, MAKEINTRESOURCEW(109));
  ASSERT_NE(nullptr, menu);
  EXPECT_EQ(2, GetMenuItemCount(menu));
  EXPECT_EQ(105u, GetMenuItemID(GetSubMenu(menu, 0), 0));
  EXPECT_EQ(104u, GetMenuItemID(GetSubMenu(menu, 1), 0));
  // A menu that is not attached to a window has to be destroyed by hand; a loaded accelerator
  // table is freed by the system.
  DestroyMenu(menu);
  HACCEL accelerators = LoadAcceleratorsW(module_, MAKEINTRESOURCEW(109));
  ASSERT_NE(nullptr, accelerators);
  // The array has room for more than the two expected entries, so a third would show as a count of
  // 3 instead of being cut off unseen.
  ACCEL entries[4];
  ASSERT_EQ(2, CopyAcceleratorTableW(accelerators, entries, 4));
  for (const ACCEL& entry : entries) {
    // Only the first two entries were filled by the copy; the rest of the array is uninitialized
    // and must not be read.
    if (&entry - entries >= 2) break;
    // Both keys send 104, the same command as the first item of the second submenu.
    EXPECT_EQ(104, entry.cmd);
    EXPECT_TRUE(entry.fVirt & FALT);
    EXPECT_TRUE(entry.key == '?' || entry.key == '/');
  }
  EXPECT_NE(nullptr, FindResourceW(module_, MAKEINTRESOURCEW(103), RT_DIALOG));
}

}  // namespace
