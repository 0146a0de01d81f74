#include "report/report_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/wd_common.h"
#include "tests/test_support.h"

namespace {

// No report client library anywhere near the test program: the manager stays
// uninitialised, and counts its references all the same.
TEST(ReportManager, ReferenceCounting) {
  auto* manager = WdReportMgr::CReportManager::Instance();
  ASSERT_EQ(manager, WdReportMgr::CReportManager::Instance());
  EXPECT_EQ(0, manager->Init(L"C:\\no\\such\\rq.dll")) << "no fallback to the default places";
  EXPECT_EQ(0, manager->Init(L""));
  EXPECT_FALSE(manager->initialised());
  EXPECT_EQ(2, manager->refCount());
  EXPECT_EQ(0, manager->Uninit());
  EXPECT_EQ(1, manager->refCount());
  EXPECT_EQ(1, manager->Uninit()) << "the last release resets the manager";
  EXPECT_EQ(0, manager->Uninit()) << "nothing left to release";
  report::EventRecord event;
  EXPECT_EQ(0, manager->SendEvent(event));
}

TEST(NatterAccountAt, DecimalStringAtAnOffset) {
  uint8_t record[64] = {};
  const wchar_t text[] = L"  -42x";
  memcpy(record + 10, text, sizeof text);
  EXPECT_EQ(-42, WdReportMgr::NatterAccountAt(record, sizeof record, 10));
  EXPECT_EQ(0, WdReportMgr::NatterAccountAt(record, sizeof record, 0)) << "empty string";
  EXPECT_EQ(0, WdReportMgr::NatterAccountAt(record, sizeof record, 64)) << "past the record";
  // No terminator: the reading stops at the record's end.
  const wchar_t digits[] = {L'1', L'2', L'3', L'4'};
  uint8_t full[sizeof digits];
  memcpy(full, digits, sizeof digits);
  EXPECT_EQ(1234, WdReportMgr::NatterAccountAt(full, sizeof full, 0));
}

class CommonFolderTest : public testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
      test::DeleteTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orrin\\Wardex", view);
  }
  // Only where the 32-bit program finds it on 64-bit Windows (the redirected view).
  static void PointInstallDirAt(const std::wstring& folder) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orrin\\Wardex", 0,
                                             nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                                             &key, nullptr));
    RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};

TEST_F(CommonFolderTest, RegistryThenARunningSuiteProcess) {
  EXPECT_EQ(L"", FindWdCommonFolder()) << "nothing anywhere";

  test::ScratchFolder suite;
  HANDLE file = CreateFileW((suite / L"WdCommon.dll").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, 0, nullptr);
  CloseHandle(file);
  const std::wstring folder = suite.path().substr(0, suite.path().size() - 1);
  PointInstallDirAt(folder);
  EXPECT_EQ(folder, FindWdCommonFolder());

  // The registry names a folder without the library; a suite process runs elsewhere.
  test::ScratchFolder empty, running;
  PointInstallDirAt(empty.path());
  const std::wstring tray = running / L"wardextray.EXE";
  ASSERT_TRUE(CopyFileW(test::WinePath(RECORDER_EXE).c_str(), tray.c_str(), FALSE));
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(test::StartProgram(L"\"" + tray + L"\" --stay", 0, &process));
  for (int i = 0; i < 200 && !test::FileExists(tray + L".record"); ++i) Sleep(25);
  EXPECT_EQ(running.path(), FindWdCommonFolder()) << "names compare without case";
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// The suite's stand-in libraries, found as the real ones are: the common
// library through the suite's registered folder, the report library by path.
// Each test runs in a process of its own, so the common library is loaded fresh.
class SuiteLibrariesTest : public CommonFolderTest {
 protected:
  void SetUp() override {
    CommonFolderTest::SetUp();
    for (const wchar_t* name : {L"WdCommon.dll", L"rq.dll"})
      ASSERT_TRUE(CopyFileW(test::WinePath(std::string(SANDBOX_BIN) + "/" +
                                           std::string(name, name + wcslen(name))).c_str(),
                            (suite_ / name).c_str(), FALSE));
    PointInstallDirAt(suite_.path().substr(0, suite_.path().size() - 1));
    // Where the stand-ins write what they were asked.
    SetEnvironmentVariableW(L"SANDBOX_DIR", sandbox_.path().c_str());
  }
  std::wstring Records() { return test::ReadFileText(sandbox_ / L"records\\reports.raw.jsonl"); }

  test::ScratchFolder suite_, sandbox_;
};

TEST_F(SuiteLibrariesTest, FinalReleaseEndsTheLibrary) {
  auto* manager = WdReportMgr::CReportManager::Instance();
  ASSERT_EQ(1, manager->Init(suite_ / L"rq.dll"));
  ASSERT_EQ(1, manager->Init(L""));
  ASSERT_NE(nullptr, GetModuleHandleW((suite_ / L"rq.dll").c_str()));
  EXPECT_EQ(0, manager->Uninit());
  // Init(1) once, for both references; one reference is left: nothing ends yet.
  const std::wstring started = Records();
  EXPECT_EQ(0u, started.find(L"{\"init\": 1, \"atMs\": ")) << started;
  EXPECT_EQ(1, std::count(started.begin(), started.end(), L'\n')) << started;
  EXPECT_EQ(1, manager->Uninit());
  EXPECT_EQ(started + L"{\"uninit\": 10000}\n{\"unloaded\": true}\n", Records());
  EXPECT_EQ(nullptr, GetModuleHandleW((suite_ / L"rq.dll").c_str()));
}

// The default search with the suite's folder unknown (the common library
// answers an empty folder) never asks for the bare name, which the system
// would look for in the current folder too.
TEST_F(SuiteLibrariesTest, DefaultSearchNeverUsesARelativeName) {
  test::ScratchFolder current;
  ASSERT_TRUE(CopyFileW((suite_ / L"rq.dll").c_str(), (current / L"rq.dll").c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
  auto* manager = WdReportMgr::CReportManager::Instance();
  EXPECT_EQ(0, manager->Init(L""));
  // The search did ask the suite's common library (which answered no folder).
  EXPECT_NE(nullptr, GetModuleHandleW((suite_ / L"WdCommon.dll").c_str()));
  EXPECT_FALSE(manager->initialised());
  EXPECT_EQ(nullptr, GetModuleHandleW((current / L"rq.dll").c_str()));
  SetCurrentDirectoryW(previous);
  manager->Uninit();
}

TEST(WdCommonWrappers, MissingLibraryGivesFailureValues) {
  wchar_t buffer[MAX_PATH] = L"untouched";
  WdGetInstallDir(buffer, MAX_PATH);
  EXPECT_STREQ(L"untouched", buffer);
  EXPECT_EQ(0, WdSafeCheckPe(L"C:\\x.dll", MAX_PATH));
  EXPECT_EQ(nullptr, WdCreateCommonConfig());
  WdDestroyCommonConfig(nullptr);
  char mac[34] = {};
  EXPECT_EQ(0, WdGetImMacID3A(mac, 33));
}

}  // namespace
