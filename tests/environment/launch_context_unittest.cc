/*
 * Checks how launch settings are taken from the command line and from the program's own path.
 * ApplyArguments works on elements already split, returns the id and writes the other settings
 * into the context it is given; ParseCmdLine takes a raw line and leaves the start-from value for
 * GetStartFrom. The path tests cover the other source of an id, first with made-up paths, then
 * with the running test program.
 */
#include "environment/launch_context.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

struct ArgumentsCase {
  const char* name;
  std::vector<std::wstring> arguments;
  std::wstring id;
  bool showUi;
  std::wstring startFrom;
};

TEST(ApplyArguments, KeysAndValues) {
  const ArgumentsCase kCases[] = {
      {"all three", {L"/miniappid=AB", L"/showui=true", L"/startfrom=link"}, L"AB", true, L"link"},
      {"keys compare with case", {L"/MiniAppId=AB", L"/showui=TRUE"}, L"", false, L""},
      {"showui 1", {L"/showui=1"}, L"", false, L""},
      {"showui yes", {L"/showui=yes"}, L"", false, L""},
      {"showui empty", {L"/showui="}, L"", false, L""},
      {"showui true with a blank", {L"/showui=true "}, L"", false, L""},
      {"later showui wins", {L"/showui=no", L"/showui=true"}, L"", true, L""},
      {"earlier true undone", {L"/showui=true", L"/showui=false"}, L"", false, L""},
      {"last id wins", {L"/miniappid=A", L"/miniappid=B"}, L"B", false, L""},
      {"key must start the element", {L"x/miniappid=A", L" /miniappid=B"}, L"", false, L""},
      {"first element counts", {L"/miniappid=first", L"other"}, L"first", false, L""},
      {"no length test here", {L"/miniappid=a"}, L"a", false, L""},
      {"value kept whole", {L"/miniappid= a b ", L"/startfrom=%s%n"}, L" a b ", false, L"%s%n"},
      {"empty id", {L"/miniappid="}, L"", false, L""},
      {"nothing", {}, L"", false, L""},
  };
  for (const ArgumentsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh context for each case, because absent keys change nothing: with a shared one, the
    // second case would still see showUi true and startFrom "link" from the first.
    LaunchContext context;
    EXPECT_EQ(c.id, MiniAppMisc::ApplyArguments(c.arguments, context));
    EXPECT_EQ(c.showUi, context.showUi);
    EXPECT_EQ(c.startFrom, context.startFrom);
  }
}

TEST(ApplyArguments, AbsentKeysLeaveEarlierValues) {
  LaunchContext context;
  // Both fields are set away from their defaults, so that a reset by ApplyArguments would show.
  context.showUi = true;
  context.startFrom = L"before";
  MiniAppMisc::ApplyArguments({L"/miniappid=X"}, context);
  EXPECT_TRUE(context.showUi);
  EXPECT_EQ(L"before", context.startFrom);
}

TEST(ParseCmdLine, SplitsLikeWindows) {
  // A quoted element carries its blanks into the value.
  EXPECT_EQ(L"a b", MiniAppMisc::ParseCmdLine(L"\"/miniappid=a b\" /startfrom=link"));
  // The value comes from state kept by the ParseCmdLine call just above, so it is read before the
  // next call.
  EXPECT_EQ(L"link", MiniAppMisc::GetStartFrom());
  EXPECT_EQ(L"abc", MiniAppMisc::ParseCmdLine(L"  /miniappid=abc   "));
  // Windows splits an empty command line into the program's own path only.
  EXPECT_EQ(L"", MiniAppMisc::ParseCmdLine(L""));
  EXPECT_EQ(L"", MiniAppMisc::ParseCmdLine(nullptr));
  // Percent signs must come through as they are; a value used as a format string would lose them.
  EXPECT_EQ(L"%s%x%n", MiniAppMisc::ParseCmdLine(L"/miniappid=%s%x%n"));
}

TEST(MiniAppIdFromPath, FileNameRule) {
  struct Case {
    const wchar_t* path;
    const wchar_t* id;
  };
  // The id stands between the last underscore and the next "##", and counts only at exactly 18
  // characters: a to r is 18 and accepted, a to s is 19 and gives an empty id, as does abc.
  const Case kCases[] = {
      {L"C:\\Games\\launcher_abcdefghijklmnopqr##1", L"abcdefghijklmnopqr"},
      {L"C:\\Games\\launcher_abcdefghijklmnopqr##", L"abcdefghijklmnopqr"},
      {L"C:\\Games\\launcher_abc##1", L""},
      {L"C:\\Games\\launcher_abcdefghijklmnopqrs##1", L""},
      {L"C:\\Games\\launcher_abcdefghijklmnopqr", L""},
      {L"C:\\Games\\launcher", L""},
      // The underscore search runs over the whole path, folders included.
      {L"C:\\my_abcdefghijklmnopqr##x\\Pennant", L"abcdefghijklmnopqr"},
      {L"C:\\my_games\\a_abcdefghijklmnopqr##1", L"abcdefghijklmnopqr"},
      // Only the last underscore counts.
      {L"C:\\x_abcdefghijklmnopqr##_1", L""},
      // The first "##" after it ends the id.
      {L"C:\\x_abcdefghijklmnopqr####", L"abcdefghijklmnopqr"},
      {L"", L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "path length " << wcslen(c.path));
    EXPECT_EQ(c.id, MiniAppMisc::MiniAppIdFromPath(c.path));
  }
}

TEST(GetExeDir, FolderOfTheProgramWithBackslash) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring expected(path);
  expected.erase(expected.rfind(L'\\') + 1);

  std::wstring dir = MiniAppMisc::GetExeDir();
  EXPECT_EQ(expected, dir);
  // Stops here on an empty string, for which back() is undefined.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(L'\\', dir.back());
  EXPECT_EQ(std::wstring(path), MiniAppMisc::GetExePath());
  EXPECT_EQ(dir, MiniAppMisc::GetExeDir());
}

TEST(GetMiniAppIdFromFileName, TestProgramNameCarriesNoId) {
  EXPECT_EQ(L"", MiniAppMisc::GetMiniAppIdFromFileName());
}

}  // namespace
