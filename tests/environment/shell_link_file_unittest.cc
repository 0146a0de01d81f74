#include "environment/shell_link_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

// A target the shell refuses (a blank has no full path: SetPath fails): no
// link is written, neither a new one nor over an old one.
TEST(ShellLinkFile, NeverSavesALinkWithoutItsTarget) {
  test::ScratchFolder folder;
  const std::wstring refused = L" ";
  const std::wstring path = folder / L"game.lnk";
  {
    ShellLinkFile link;
    ASSERT_TRUE(link.Create());
    EXPECT_FALSE(link.Open(path, true, refused.c_str()));
    link.SetArguments(L"/miniappid=x");
    EXPECT_FALSE(link.Save());
  }
  EXPECT_FALSE(test::FileExists(path));

  const std::wstring target = folder / L"Pennant.exe";
  {
    ShellLinkFile link;
    ASSERT_TRUE(link.Create());
    ASSERT_TRUE(link.Open(path, true, target.c_str()));
    ASSERT_TRUE(link.Save());
  }
  const std::wstring saved = test::ReadFileText(path);
  {
    ShellLinkFile link;
    ASSERT_TRUE(link.Create());
    ASSERT_TRUE(link.Open(path, false, nullptr));
    EXPECT_FALSE(link.SetTarget(refused));
    link.SetArguments(L"/changed");
    EXPECT_FALSE(link.Save());
  }
  EXPECT_EQ(saved, test::ReadFileText(path)) << "the old link stays as it was";
}

// Names in a folder, "." and ".." left out.
std::vector<std::wstring> NamesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// A new link appears at its one save, with all that was set on it, and a
// saved link replaces the old one whole: nothing else is left in the folder.
TEST(ShellLinkFile, AppearsWholeAtItsSave) {
  test::ScratchFolder folder;
  const std::wstring path = folder / L"game.lnk";
  const std::wstring target = folder / L"Pennant.exe";
  bool made = false;
  for (const wchar_t* arguments : {L"/miniappid=first", L"/miniappid=second /startfrom=link"}) {
    ShellLinkFile link;
    ASSERT_TRUE(link.Create());
    ASSERT_TRUE(link.Open(path, true, target.c_str()));
    link.SetArguments(arguments);
    if (!made) {
      EXPECT_TRUE(NamesIn(folder.path()).empty()) << "nothing before the save";
    }
    made = true;
    ASSERT_TRUE(link.Save());
    link.Release();

    ShellLinkFile saved;
    ASSERT_TRUE(saved.Create());
    ASSERT_TRUE(saved.Open(path, false, nullptr));
    std::wstring read;
    ASSERT_TRUE(saved.GetArguments(read));
    EXPECT_EQ(arguments, read);
    EXPECT_EQ(std::vector<std::wstring>{L"game.lnk"}, NamesIn(folder.path()));
  }
}

}  // namespace
