#include "environment/shell_link_file.h"

#include <gtest/gtest.h>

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

}  // namespace
