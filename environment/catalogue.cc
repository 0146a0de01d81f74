#include "environment/catalogue.h"

#include <map>

namespace MiniAppCatalogue {

namespace {

struct Game {
  const wchar_t* id;
  const wchar_t* name;
  int iconResource;
};

// Product data: the games, in the order of their icons (134 to 148).
const Game kGames[] = {
    {L"pm01c7e2a94b3d5f10", L"星河跳跳乐", 134}, {L"pm02f3b8d1c6a4e720", L"糖果甜甜屋", 135},
    {L"pm03a9e4c2b7d1f630", L"云端小厨师", 136}, {L"pm04d6b1f8e3c5a940", L"竹林神箭手", 137},
    {L"pm05b2c7a9d4e1f850", L"萌宠大冒险", 138}, {L"pm06e8d3b5a1c7f260", L"极速小赛车", 139},
    {L"pm07c4a1e6d9b3f570", L"海底寻宝记", 140}, {L"pm08f1d7c3a8e5b480", L"方块建筑师", 141},
    {L"pm09a5e2b9c6d1f390", L"魔法拼拼乐", 142}, {L"pm10d9b6a3e1c8f2a0", L"月光钓鱼翁", 143},
    {L"pm11b3f8c5d2a7e1b0", L"飞天小火箭", 144}, {L"pm12e7a4d1b8c3f6c0", L"熊猫竹林跑", 145},
    {L"pm13c1d9e6a4b2f7d0", L"果园对对碰", 146}, {L"pm14f5b2a8c7e3d1e0", L"雪山滑雪队", 147},
    {L"pm15a8c3f1d6b9e4f0", L"机关迷宫王", 148},
};

struct Maps {
  std::map<std::wstring, std::wstring> shortcutNames;
  std::map<std::wstring, int> iconResources;
};

const Maps& Catalogue() {
  static const Maps maps = [] {
    Maps built;
    for (const Game& game : kGames) {
      built.shortcutNames[game.id] = std::wstring(game.name) + L"(Parley小游戏).lnk";
      built.iconResources[game.id] = game.iconResource;
    }
    return built;
  }();
  return maps;
}

}  // namespace

const std::wstring* ShortcutFileName(const std::wstring& miniAppId) {
  const auto& names = Catalogue().shortcutNames;
  auto found = names.find(miniAppId);
  return found == names.end() ? nullptr : &found->second;
}

int IconResourceId(const std::wstring& miniAppId) {
  const auto& icons = Catalogue().iconResources;
  auto found = icons.find(miniAppId);
  return found == icons.end() ? 0 : found->second;
}

}  // namespace MiniAppCatalogue
