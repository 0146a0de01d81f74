/*
 * Checks what the registry readers make of the messenger's and the host suite's entries, by
 * writing real keys and reading them back through MiniAppMisc. Folder and display version come
 * from the machine-wide uninstall entries, the messenger's packed version from the current user's
 * key. The tests share these keys, so the fixture deletes them before and after each one, and a
 * test that needs an entry gone midway deletes it itself.
 */
#include "environment/discovery.h"

#include <gtest/gtest.h>

#include "platform/registry_path.h"
#include "tests/test_support.h"

namespace {

const wchar_t kUninstall[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Writes the uninstall entries where a 32-bit program finds them on 64-bit
// Windows, and removes them again.
class DiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here skips the test body, so the test writes nothing to a registry laid out
    // differently; TearDown still runs.
    ASSERT_TRUE(Is64BitWindows()) << "these tests expect 64-bit Windows (Wine's win64 prefix)";
    Clean();
  }
  void TearDown() override { Clean(); }

  static void Clean() {
    test::DeleteTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"Parley", KEY_WOW64_32KEY);
    test::DeleteTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"Wardex", KEY_WOW64_32KEY);
    // HKEY_CURRENT_USER\SOFTWARE is shared by 32-bit and 64-bit programs, so this needs no view
    // flag.
    test::DeleteTree(HKEY_CURRENT_USER, L"SOFTWARE\\Orrin\\Parley");
  }

  static void PutString(const wchar_t* entry, const wchar_t* name, const std::wstring& value) {
    // A failed ASSERT in a helper returns from the helper only; the failure is recorded and the
    // calling test goes on.
    ASSERT_TRUE(WriteRegistryString(
        std::wstring(L"HKEY_LOCAL_MACHINE\\") + kUninstall + entry, name, value));
  }

  static void PutVersion(DWORD type, const void* data, DWORD size) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Orrin\\Parley", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegSetValueExW(key, L"Version", 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
};

TEST_F(DiscoveryTest, ParleyFound) {
  PutString(L"Parley", L"InstallLocation", L"C:\\Program Files\\Parley");
  PutString(L"Parley", L"DisplayVersion", L"9.7.3.28946");
  DWORD version = 0x63010001;
  PutVersion(REG_DWORD, &version, sizeof version);

  MessengerInfo info = MiniAppMisc::ReadMessengerInfo();
  EXPECT_EQ(L"C:\\Program Files\\Parley\\", info.installFolder);
  EXPECT_EQ(L"9.7.3.28946", info.displayVersion);
  EXPECT_EQ(0x63010001u, info.packedVersion);
}

TEST_F(DiscoveryTest, ParleyFolderWithBackslashKeepsOne) {
  PutString(L"Parley", L"InstallLocation", L"C:\\Program Files\\Parley\\");
  PutString(L"Parley", L"DisplayVersion", L"9.7");
  EXPECT_EQ(L"C:\\Program Files\\Parley\\", MiniAppMisc::ReadMessengerInfo().installFolder);
}

TEST_F(DiscoveryTest, ParleyPartlyRegistered) {
  MessengerInfo none = MiniAppMisc::ReadMessengerInfo();
  EXPECT_EQ(L"", none.installFolder);
  EXPECT_EQ(0u, none.packedVersion);

  // The version of a user who never ran Parley is missing: counts as not installed.
  PutString(L"Parley", L"InstallLocation", L"D:\\P");
  PutString(L"Parley", L"DisplayVersion", L"1.0");
  EXPECT_EQ(0u, MiniAppMisc::ReadMessengerInfo().packedVersion);

  // Without a display version the packed version is not read at all.
  DWORD version = 0x70000000;
  PutVersion(REG_DWORD, &version, sizeof version);
  // Only the uninstall entry goes. The user's packed version stays in the registry, so the 0
  // expected below shows that it was not used.
  test::DeleteTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"Parley", KEY_WOW64_32KEY);
  PutString(L"Parley", L"InstallLocation", L"D:\\P");
  MessengerInfo noVersion = MiniAppMisc::ReadMessengerInfo();
  EXPECT_EQ(L"D:\\P\\", noVersion.installFolder);
  EXPECT_EQ(L"", noVersion.displayVersion);
  EXPECT_EQ(0u, noVersion.packedVersion);
}

TEST_F(DiscoveryTest, ParleyVersionOfWrongTypeOrSizeIsIgnored) {
  PutString(L"Parley", L"InstallLocation", L"D:\\P");
  PutString(L"Parley", L"DisplayVersion", L"1.0");
  // The decimal digits of 0x63010001, which the first test accepts as a REG_DWORD: stored as text
  // they must give 0, not be converted.
  const wchar_t text[] = L"1661009921";
  PutVersion(REG_SZ, text, sizeof text);
  EXPECT_EQ(0u, MiniAppMisc::ReadMessengerInfo().packedVersion);
  const BYTE shortValue[2] = {1, 2};
  // Replaces the text with two bytes still marked REG_DWORD. The result must be 0, not a number
  // half filled from them.
  PutVersion(REG_DWORD, shortValue, sizeof shortValue);
  EXPECT_EQ(0u, MiniAppMisc::ReadMessengerInfo().packedVersion);
}

TEST_F(DiscoveryTest, OverlongInstallLocationIsNotFound) {
  // 3 + 600 = 603 characters, well over MAX_PATH (260). The folder comes back empty rather than
  // cut short.
  PutString(L"Parley", L"InstallLocation", L"C:\\" + std::wstring(600, L'x'));
  PutString(L"Parley", L"DisplayVersion", L"1.0");
  EXPECT_EQ(L"", MiniAppMisc::ReadMessengerInfo().installFolder);
}

TEST(FolderOfUninstallString, QuotedAndUnquoted) {
  struct Case {
    const wchar_t* uninstall;
    const wchar_t* folder;
  };
  // The folder is the text up to and including the last backslash, without a leading quote; the
  // closing quote and any switches go with the file name. No backslash gives an empty folder.
  const Case kCases[] = {
      {L"\"C:\\Suite\\uninst.exe\"", L"C:\\Suite\\"},
      {L"C:\\Suite\\uninst.exe", L"C:\\Suite\\"},  // the drive letter stays
      {L"\"C:\\Program Files\\Wardex\\uninst.exe\" /S", L"C:\\Program Files\\Wardex\\"},
      {L"uninst.exe", L""},
      {L"\\", L"\\"},
      {L"\"\\", L"\\"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - kCases));
    EXPECT_EQ(c.folder, MiniAppMisc::FolderOfUninstallString(c.uninstall));
  }
}

TEST_F(DiscoveryTest, WardexFromItsUninstallEntry) {
  PutString(L"Wardex", L"UninstallString", L"\"C:\\Suite\\uninst.exe\"");
  PutString(L"Wardex", L"DisplayVersion", L"13.5");
  HostSuiteInfo info = MiniAppMisc::ReadHostSuiteInfo({});
  EXPECT_EQ(L"C:\\Suite\\", info.installFolder);
  EXPECT_EQ(L"13.5", info.displayVersion);
}

TEST_F(DiscoveryTest, WardexWithoutFolderOrVersion) {
  EXPECT_EQ(L"", MiniAppMisc::ReadHostSuiteInfo({}).installFolder);

  PutString(L"Wardex", L"UninstallString", L"uninst.exe");
  PutString(L"Wardex", L"DisplayVersion", L"13.5");
  // Without a folder the version stays empty too, although 13.5 is registered.
  HostSuiteInfo noFolder = MiniAppMisc::ReadHostSuiteInfo({});
  EXPECT_EQ(L"", noFolder.installFolder);
  EXPECT_EQ(L"", noFolder.displayVersion);

  test::DeleteTree(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"Wardex", KEY_WOW64_32KEY);
  PutString(L"Wardex", L"UninstallString", L"C:\\Suite\\uninst.exe");
  // An empty folder means not known yet, so the entry is read; the missing DisplayVersion then
  // leaves the earlier version in place.
  HostSuiteInfo known{L"", L"old"};
  HostSuiteInfo noVersion = MiniAppMisc::ReadHostSuiteInfo(known);
  EXPECT_EQ(L"C:\\Suite\\", noVersion.installFolder);
  EXPECT_EQ(L"old", noVersion.displayVersion);
}

TEST_F(DiscoveryTest, WardexAlreadyKnownIsNotReadAgain) {
  PutString(L"Wardex", L"UninstallString", L"\"C:\\Other\\uninst.exe\"");
  PutString(L"Wardex", L"DisplayVersion", L"2.0");
  // Both values differ from the registered ones, so reading the entry again would show in either
  // field.
  HostSuiteInfo known{L"C:\\Suite\\", L"1.0"};
  HostSuiteInfo info = MiniAppMisc::ReadHostSuiteInfo(known);
  EXPECT_EQ(L"C:\\Suite\\", info.installFolder);
  EXPECT_EQ(L"1.0", info.displayVersion);
}

TEST(IsXP, ThisWindowsIsNewer) { EXPECT_FALSE(MiniAppMisc::isXP()); }

}  // namespace
