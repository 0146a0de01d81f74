#include "extraction/entry_name.h"

#include <gtest/gtest.h>

namespace {

TEST(EntryName, OneRuleForEveryPath) {
  struct Case {
    const wchar_t* stored;
    const wchar_t* target;  // empty: refused
  };
  const Case kCases[] = {
      // Plain names, folders without their trailing separator, either separator.
      {L"a/b/c.txt", L"a\\b\\c.txt"}, {L"folder/", L"folder"}, {L"a\\b", L"a\\b"},
      {L"..a/b", L"..a\\b"}, {L"a..b", L"a..b"}, {L".hidden", L".hidden"},
      {L"console.txt", L"console.txt"}, {L"COM10", L"COM10"}, {L"com0.txt", L"com0.txt"},
      {L"nul_x", L"nul_x"}, {L"\u6e38\u620f.dat", L"\u6e38\u620f.dat"},
      // Names that leave the folder.
      {L"../evil", L""}, {L"a/../../b", L""}, {L"a\\..\\b", L""}, {L"..", L""},
      {L"/abs", L""}, {L"\\abs", L""}, {L"C:/x", L""}, {L"c:x", L""}, {L"", L""},
      // Devices, with or without an extension, in any case, at any depth.
      {L"NUL", L""}, {L"con.txt", L""}, {L"COM1", L""}, {L"lpt9.log", L""}, {L"Aux .txt", L""},
      {L"prn", L""}, {L"sub/nul/x.txt", L""}, {L"CONIN$", L""}, {L"com\u00b9", L""},
      // Elements that the ordinary path functions change or drop.
      {L"sub/./x.txt", L""}, {L"./x.txt", L""}, {L"trailing.", L""}, {L"space ", L""},
      {L"dir./a.txt", L""}, {L"a../b", L""}, {L"a//b", L""}, {L"folder//", L""},
      // Streams and characters no Windows name holds.
      {L"a:b.txt", L""}, {L"what?.txt", L""}, {L"a*b", L""}, {L"a|b", L""}, {L"a\"b", L""},
      {L"a<b>", L""}, {L"tab\there", L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.stored)));
    EXPECT_EQ(std::wstring(c.target), extraction::RelativeTarget(c.stored));
  }
}

}  // namespace
