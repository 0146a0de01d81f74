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
