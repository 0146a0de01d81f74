// The whole catalogue, against the icons that the built program carries.
#include "environment/catalogue.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "tests/test_support.h"

namespace {

// The product's data sheet: the 15 games and their display names.
struct Game {
  const wchar_t* id;
  const wchar_t* name;
};
const Game kGames[] = {
    {L"pm01c7e2a94b3d5f10", L"星河跳跳乐"}, {L"pm02f3b8d1c6a4e720", L"糖果甜甜屋"},
    {L"pm03a9e4c2b7d1f630", L"云端小厨师"}, {L"pm04d6b1f8e3c5a940", L"竹林神箭手"},
    {L"pm05b2c7a9d4e1f850", L"萌宠大冒险"}, {L"pm06e8d3b5a1c7f260", L"极速小赛车"},
    {L"pm07c4a1e6d9b3f570", L"海底寻宝记"}, {L"pm08f1d7c3a8e5b480", L"方块建筑师"},
    {L"pm09a5e2b9c6d1f390", L"魔法拼拼乐"}, {L"pm10d9b6a3e1c8f2a0", L"月光钓鱼翁"},
    {L"pm11b3f8c5d2a7e1b0", L"飞天小火箭"}, {L"pm12e7a4d1b8c3f6c0", L"熊猫竹林跑"},
    {L"pm13c1d9e6a4b2f7d0", L"果园对对碰"}, {L"pm14f5b2a8c7e3d1e0", L"雪山滑雪队"},
    {L"pm15a8c3f1d6b9e4f0", L"机关迷宫王"},
};

TEST(Catalogue, EveryGameHasItsNameAndAnIconOfTheProgram) {
  // Loaded as data only: none of the program's code runs, yet its resources can be looked up.
  HMODULE program = LoadLibraryExW(test::WinePath(PENNANT_EXE).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, program);
  std::set<int> icons;
  std::set<std::string> images;
  for (const Game& game : kGames) {
    SCOPED_TRACE(testing::Message() << std::string(game.id, game.id + 18));
    ASSERT_EQ(18u, std::wstring(game.id).size());
    const std::wstring* shortcut = MiniAppCatalogue::ShortcutFileName(game.id);
    ASSERT_NE(nullptr, shortcut);
    EXPECT_EQ(std::wstring(game.name) + L"(Parley小游戏).lnk", *shortcut);
    const int icon = MiniAppCatalogue::IconResourceId(game.id);
    // 134 to 148 are 148 - 134 + 1 = 15 values. With the 15 distinct icons counted after the loop,
    // each number in the range belongs to exactly one game.
    EXPECT_GE(icon, 134);
    EXPECT_LE(icon, 148);
    icons.insert(icon);
    // The program carries that icon: a whole 48 x 48, 32-bit icon file.
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(icon), L"PNG");
    ASSERT_NE(nullptr, found);
    // Header 6 bytes, directory entry 16, bitmap header 40, pixels 48 * 48 * 4 = 9216, mask 48
    // rows of 8 bytes = 384: together 9662.
    ASSERT_EQ(9662u, SizeofResource(program, found));
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(program, found)));
    // The length is passed because the data holds zero bytes; the copy also outlives FreeLibrary.
    images.insert(std::string(bytes, 9662));
  }
  EXPECT_EQ(15u, icons.size()) << "one icon each";
  EXPECT_EQ(15u, images.size()) << "fifteen different pictures";
  FreeLibrary(program);

  // Lookups are exact and never add an entry.
  for (const wchar_t* other : {L"PM01C7E2A94B3D5F10", L"pm01c7e2a94b3d5f1", L"pm01c7e2a94b3d5f100",
                               L"", L"abcdefghijklmnopqr"}) {
    // The misses are wrong case, 17 characters, 19 characters, empty, and an unknown id of the
    // right length.
    EXPECT_EQ(nullptr, MiniAppCatalogue::ShortcutFileName(other));
    EXPECT_EQ(0, MiniAppCatalogue::IconResourceId(other));
  }
  // Asks again for the first missing id: a lookup that inserted an empty entry on a miss would now
  // return a pointer to it.
  EXPECT_EQ(nullptr, MiniAppCatalogue::ShortcutFileName(L"PM01C7E2A94B3D5F10")) << "still absent";
}

}  // namespace
