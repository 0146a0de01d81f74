#include "platform/registry_path.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

TEST(RegistryPathSplit, RootAndLevels) {
  struct Case {
    const wchar_t* path;
    bool ok;
    HKEY root;
    const wchar_t* subKey;
  };
  const Case kCases[] = {
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orrin", true, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orrin"},
      {L"HKEY_CURRENT_USER\\a\\b\\c", true, HKEY_CURRENT_USER, L"a\\b\\c"},
      {L"HKEY_CLASSES_ROOT\\a\\b", true, HKEY_CLASSES_ROOT, L"a\\b"},
      {L"HKEY_USERS\\a\\b", true, HKEY_USERS, L"a\\b"},
      {L"HKEY_CURRENT_CONFIG\\a\\b", true, HKEY_CURRENT_CONFIG, L"a\\b"},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE", false, nullptr, L""},  // one level only
      {L"hkey_local_machine\\SOFTWARE\\Orrin", false, nullptr, L""},
      {L"HKLM\\SOFTWARE\\Orrin", false, nullptr, L""},
      {L"HKEY_LOCAL_MACHINE", false, nullptr, L""},
      {L"", false, nullptr, L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - kCases));
    HKEY root = nullptr;
    std::wstring subKey;
    EXPECT_EQ(c.ok, registry_path::Split(c.path, &root, &subKey));
    EXPECT_EQ(c.root, root);
    EXPECT_EQ(c.subKey, subKey);
  }
}

TEST(RegistryPathView, ChosenByWindowsAndPath) {
  struct Case {
    const wchar_t* path;
    bool is64;
    REGSAM view;
  };
  const Case kCases[] = {
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orrin\\Wardex", true, KEY_WOW64_64KEY},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Orrin", true, KEY_WOW64_32KEY},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\wow6432node\\Orrin", true, KEY_WOW64_32KEY},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node", true, KEY_WOW64_64KEY},  // no backslash
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orrin\\Wardex", false, KEY_WOW64_32KEY},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Orrin", false, KEY_WOW64_32KEY},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - kCases));
    EXPECT_EQ(c.view, registry_path::ViewFor(c.path, c.is64));
  }
}

// Which key Windows reaches for a path and a view flag: the rules as Windows
// documents them for the registry redirector, written here apart from the
// launcher's code. On 32-bit Windows there is one view and the flags mean
// nothing; on 64-bit Windows the flag picks the view, else the program's
// bitness; the 32-bit view of HKEY_LOCAL_MACHINE\SOFTWARE is its WOW6432Node
// subkey, which a path may also name itself; HKEY_CURRENT_USER\Software is
// shared by both views.
std::wstring KeyReached(const std::wstring& fullPath, REGSAM view,
                        registry_path::Platform platform) {
  const std::wstring machineSoftware = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\";
  if (!platform.windows64) return fullPath;
  bool view32 = (view & KEY_WOW64_32KEY) ? true
                : (view & KEY_WOW64_64KEY) ? false
                                           : !platform.program64;
  if (!view32 || _wcsnicmp(fullPath.c_str(), machineSoftware.c_str(), machineSoftware.size()) != 0)
    return fullPath;
  std::wstring rest = fullPath.substr(machineSoftware.size());
  if (_wcsnicmp(rest.c_str(), L"WOW6432Node\\", 12) == 0) return machineSoftware + rest;
  return machineSoftware + L"WOW6432Node\\" + rest;
}

// The keys the launcher reads and writes, in each of its three settings: the
// x86_64 build must reach exactly what the 32-bit product reaches on 64-bit
// Windows.
TEST(RegistryPathViews, OneBuilderForEveryProgramAndSystem) {
  struct Setting {
    const char* name;
    registry_path::Platform platform;
    const wchar_t* uninstall;  // where the uninstall entries are
    const wchar_t* suite;      // the suite's own key
  };
  const Setting kSettings[] = {
      {"32-bit product, 32-bit Windows", {false, false},
       L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
       L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orrin\\Wardex"},
      {"32-bit product, 64-bit Windows", {false, true},
       L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
       L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Orrin\\Wardex"},
      {"x86_64 build, 64-bit Windows", {true, true},
       L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
       L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Orrin\\Wardex"},
  };
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    const registry_path::Platform platform = setting.platform;
    for (const wchar_t* entry : {L"Parley", L"Wardex", L"MiniAPP_pm01c7e2a94b3d5f10"}) {
      // Read and written by full path: the path functions pick the view.
      const std::wstring path = registry_path::UninstallEntryPath(entry, platform);
      EXPECT_EQ(std::wstring(setting.uninstall) + entry,
                KeyReached(path, registry_path::ViewFor(path, platform.windows64), platform));
    }
    // Opened plainly: the suite's folder, supply id and the browser's version.
    const REGSAM view = registry_path::ProgramView(platform);
    EXPECT_EQ(setting.suite,
              KeyReached(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orrin\\Wardex", view, platform));
    // Parley's own version: per user, the same key in every view.
    EXPECT_EQ(L"HKEY_CURRENT_USER\\SOFTWARE\\Orrin\\Parley",
              KeyReached(L"HKEY_CURRENT_USER\\SOFTWARE\\Orrin\\Parley", 0, platform));
  }
  EXPECT_EQ(0u, registry_path::ProgramView({false, false})) << "no WOW64 flag without WOW64";
  const registry_path::Platform here = registry_path::CurrentPlatform();
  EXPECT_EQ(sizeof(void*) == 8, here.program64);
  EXPECT_EQ(Is64BitWindows(), here.windows64);
}

TEST(Is64BitWindows, Architectures) {
  EXPECT_TRUE(registry_path::Is64BitArchitecture(PROCESSOR_ARCHITECTURE_AMD64));
  EXPECT_TRUE(registry_path::Is64BitArchitecture(PROCESSOR_ARCHITECTURE_IA64));
  EXPECT_TRUE(registry_path::Is64BitArchitecture(PROCESSOR_ARCHITECTURE_IA32_ON_WIN64));
  EXPECT_FALSE(registry_path::Is64BitArchitecture(PROCESSOR_ARCHITECTURE_INTEL));
  EXPECT_FALSE(registry_path::Is64BitArchitecture(12));  // ARM64
  EXPECT_TRUE(Is64BitWindows()) << "Wine's win64 prefix";
}

class RegistryPathTest : public testing::Test {
 protected:
  void Put(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(scratch_.key(), name, 0, type,
                                            static_cast<const BYTE*>(data), size));
  }
  void PutText(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    Put(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  test::ScratchKey scratch_;
};

TEST_F(RegistryPathTest, ReadStringLimitsAndTypes) {
  PutText(L"511", std::wstring(511, L'a'));
  PutText(L"512", std::wstring(512, L'a'));
  PutText(L"expand", L"%WINDIR%\\x", REG_EXPAND_SZ);
  DWORD number = 5;
  Put(L"dword", REG_DWORD, &number, sizeof number);
  // 512 characters without a terminator fill the buffer exactly.
  std::wstring unterminated(512, L'b');
  Put(L"raw512", REG_SZ, unterminated.c_str(), 1024);
  // Half a character more than 511 fills the buffer's last character with one
  // byte: no terminator anywhere in the buffer. 511 whole ones leave it zero.
  Put(L"raw511.5", REG_SZ, unterminated.c_str(), 1023);
  Put(L"raw511", REG_SZ, unterminated.c_str(), 1022);

  const std::wstring& path = scratch_.fullPath();
  EXPECT_EQ(std::wstring(511, L'a'), ReadRegistryString(path, L"511"));
  EXPECT_EQ(L"", ReadRegistryString(path, L"512"));
  EXPECT_EQ(L"", ReadRegistryString(path, L"raw512"));
  EXPECT_EQ(L"", ReadRegistryString(path, L"raw511.5"));
  EXPECT_EQ(std::wstring(511, L'b'), ReadRegistryString(path, L"raw511"));
  EXPECT_EQ(L"%WINDIR%\\x", ReadRegistryString(path, L"expand"));
  EXPECT_EQ(L"", ReadRegistryString(path, L"dword"));
  EXPECT_EQ(L"", ReadRegistryString(path, L"missing"));
  EXPECT_EQ(L"", ReadRegistryString(path, L""));
  EXPECT_EQ(L"", ReadRegistryString(path + L"\\missing", L"511"));
  EXPECT_EQ(L"", ReadRegistryString(L"HKEY_CURRENT_USER\\Software", L"x"));
}

TEST_F(RegistryPathTest, WriteCreatesMissingKeys) {
  const std::wstring path = scratch_.fullPath() + L"\\new\\deeper";
  EXPECT_TRUE(WriteRegistryString(path, L"v", L"written"));
  EXPECT_EQ(L"written", ReadRegistryString(path, L"v"));
  EXPECT_TRUE(WriteRegistryString(path, L"v", L"again"));
  EXPECT_EQ(L"again", ReadRegistryString(path, L"v"));

  EXPECT_FALSE(WriteRegistryString(path, L"v", L"")) << "an empty text is never written";
  EXPECT_EQ(L"again", ReadRegistryString(path, L"v"));
  EXPECT_FALSE(WriteRegistryString(L"hkey_current_user\\" + scratch_.subKey(), L"v", L"x"));
  EXPECT_FALSE(WriteRegistryString(L"HKEY_CURRENT_USER\\OneLevel", L"v", L"x"));
}

TEST(RegistryPathViews, ExplicitWow6432NodeReachesThe32BitView) {
  const std::wstring key = L"SOFTWARE\\PennantTests\\" + test::UniqueName();
  const std::wstring path64 = L"HKEY_LOCAL_MACHINE\\" + key;
  const std::wstring path32 = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\" + key.substr(9);
  // The tests' own parent key in the 32-bit view, as Parley's and the suite's
  // keys always exist: Wine (8) puts the first key made below an explicit
  // Wow6432Node by a 32-bit program elsewhere than Windows does; below an
  // existing key it behaves as Windows.
  HKEY parent;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\PennantTests",
                                           0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                                           &parent, nullptr));
  RegCloseKey(parent);
  ASSERT_TRUE(WriteRegistryString(path32, L"v", L"32-bit"));
  ASSERT_TRUE(WriteRegistryString(path64, L"v", L"64-bit"));
  EXPECT_EQ(L"32-bit", ReadRegistryString(path32, L"v"));
  EXPECT_EQ(L"64-bit", ReadRegistryString(path64, L"v"));

  HKEY view32;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &view32));
  wchar_t text[16];
  DWORD bytes = sizeof text;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(view32, L"v", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(text), &bytes));
  EXPECT_STREQ(L"32-bit", text);
  RegCloseKey(view32);
  test::DeleteTree(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY);
  test::DeleteTree(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY);
}

}  // namespace
