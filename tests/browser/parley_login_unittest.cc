#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "browser/launch_ids.h"
#include "browser/loomcore_webview_manager.h"
#include "browser/process_probe.h"
#include "platform/utils.h"
#include "tests/test_support.h"

namespace {

std::wstring RecorderPath() { return test::WinePath(RECORDER_EXE); }

// Copies the recording stand-in program to folder\name.
std::wstring PlaceProgram(const test::ScratchFolder& folder, const wchar_t* name) {
  std::wstring target = folder / name;
  EXPECT_TRUE(CopyFileW(RecorderPath().c_str(), target.c_str(), FALSE));
  return target;
}

// Processes started by a test, ended with it.
class Running {
 public:
  ~Running() {
    for (HANDLE process : processes_) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
  }
  DWORD Start(const std::wstring& program) {
    PROCESS_INFORMATION info{};
    if (!test::StartProgram(L"\"" + program + L"\" --stay", 0, &info)) return 0;
    CloseHandle(info.hThread);
    processes_.push_back(info.hProcess);
    // Up and running once it has written its record.
    for (int i = 0; i < 200 && !test::FileExists(program + L".record"); ++i) Sleep(25);
    return info.dwProcessId;
  }

 private:
  std::vector<HANDLE> processes_;
};

std::wstring WaitForRecord(const std::wstring& program) {
  std::wstring path = program + L".record";
  for (int i = 0; i < 400 && !test::FileExists(path); ++i) Sleep(25);
  Sleep(100);
  return test::ReadFileText(path);
}

std::wstring Narrow(const std::wstring& bytes) {
  // The record is UTF-16 written as bytes; ReadFileText gives one char per byte.
  std::wstring text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>((bytes[i] & 0xff) | ((bytes[i + 1] & 0xff) << 8));
  return text;
}

TEST(FindProcessIds, NameAndFolderMustMatch) {
  test::ScratchFolder parleyFolder, otherFolder;
  std::wstring parley = PlaceProgram(parleyFolder, L"parley.exe");
  std::wstring elsewhere = PlaceProgram(otherFolder, L"parley.exe");
  Running running;
  DWORD first = running.Start(parley);
  DWORD second = running.Start(parley);
  DWORD foreign = running.Start(elsewhere);
  ASSERT_NE(0u, first);
  ASSERT_NE(0u, second);
  ASSERT_NE(0u, foreign);

  std::vector<DWORD> found = FindProcessIds(L"PARLEY.EXE", parleyFolder.path());
  std::sort(found.begin(), found.end());
  std::vector<DWORD> expected = {first, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, found) << "both from the folder, none from elsewhere, name in any case";

  EXPECT_EQ(std::vector<DWORD>{foreign}, FindProcessIds(L"parley.exe", otherFolder.path()));
  EXPECT_TRUE(FindProcessIds(L"parleyapp.exe", parleyFolder.path()).empty());
}

// A Parley moved to another drive and reached through a junction runs from a
// path that is not the installed one, yet is the installed file. Wine makes
// no junctions; its Z: drive shows the prefix's drive C: under another path
// in the same way.
TEST(FindProcessIds, SameProgramReachedByAnotherPathIsCounted) {
  wchar_t prefix[MAX_PATH] = {};
  ASSERT_NE(0u, GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH))
      << "runs under Wine: the prefix's drive C: is reached again through Z:";
  test::ScratchFolder parleyFolder;
  std::wstring parley = PlaceProgram(parleyFolder, L"parley.exe");
  ASSERT_EQ(L'C', towupper(parley[0]));
  std::wstring unixPath(prefix);
  unixPath += L"/drive_c/" + parley.substr(3);
  for (wchar_t& c : unixPath) if (c == L'\\') c = L'/';
  const std::wstring throughZ = test::WinePath(std::string(unixPath.begin(), unixPath.end()));
  ASSERT_NE(std::wstring::npos, throughZ.find(L"drive_c"));
  Running running;
  DWORD started = running.Start(throughZ);
  ASSERT_NE(0u, started);
  EXPECT_EQ(std::vector<DWORD>{started}, FindProcessIds(L"parley.exe", parleyFolder.path()));
  // The same file, however written; another file of the same name is not.
  EXPECT_TRUE(SameFile(parley, throughZ));
  test::ScratchFolder otherFolder;
  EXPECT_FALSE(SameFile(parley, PlaceProgram(otherFolder, L"parley.exe")));
  EXPECT_FALSE(SameFile(parley, parleyFolder / L"missing.exe"));
}

TEST(IsParleyLoggedIn, NeedsBothProgramsAndAnEndpoint) {
  test::ScratchFolder folder;
  std::wstring parley = PlaceProgram(folder, L"parley.exe");
  std::wstring app = PlaceProgram(folder, L"parleyapp.exe");
  EXPECT_FALSE(skein::IsParleyLoggedIn(folder.path())) << "nothing runs";
  Running running;
  running.Start(parley);
  EXPECT_FALSE(skein::IsParleyLoggedIn(folder.path())) << "no mini-app program";
  running.Start(app);
  // Both run, but the stand-in owns no TCP endpoint.
  EXPECT_FALSE(skein::IsParleyLoggedIn(folder.path()));
}

TEST(GetProcessLocalAddresses, ProcessWithoutEndpointsHasNone) {
  std::vector<std::wstring> list = {L"stale"};
  GetProcessLocalAddresses(GetCurrentProcessId(), list);
  EXPECT_TRUE(list.empty());
}

// A window of the test's own to receive the login-poll timer.
class TimerWindow {
 public:
  TimerWindow() {
    window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
  }
  ~TimerWindow() { DestroyWindow(window_); }
  HWND get() const { return window_; }
  // Milliseconds until WM_TIMER with the id arrives, or -1 after the limit.
  // Milliseconds from `start` (now, unless given) to the timer's message.
  long WaitForTimer(UINT_PTR id, DWORD limitMs, DWORD start = GetTickCount()) {
    MSG msg;
    while (GetTickCount() - start < limitMs) {
      while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_TIMER && msg.wParam == id) {
          KillTimer(window_, id);
          return static_cast<long>(GetTickCount() - start);
        }
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return -1;
  }

 private:
  HWND window_;
};

TEST(StartParley, ThroughExplorerThenThePoll) {
  test::ScratchFolder folder;
  std::wstring parley = PlaceProgram(folder, L"parley.exe");
  TimerWindow window;
  ASSERT_NE(nullptr, window.get());
  ASSERT_TRUE(skein::StartParleyForLogin(folder.path(), window.get()));
  long ms = window.WaitForTimer(TIMER_ID_LOGIN_RETRY, 10000);
  EXPECT_GE(ms, 2500);
  EXPECT_LE(ms, 4500);
  // Explorer hands the start on and ends, often before Parley can see it: what
  // counts is that the launcher is not the parent.
  std::wstring record = Narrow(WaitForRecord(parley));
  EXPECT_EQ(std::wstring::npos, record.find(L"parent=pennant_unittests.exe"));
  EXPECT_NE(std::wstring::npos, record.find(L"args=;"));
}

TEST(StartParley, DirectlyWithoutExplorer) {
  test::ScratchFolder folder;
  std::wstring parley = PlaceProgram(folder, L"parley.exe");
  TimerWindow window;
  // Counted from before the timer is set: waiting for the record first would
  // start the count late on a loaded machine, and a timer never fires early.
  const DWORD beforeStart = GetTickCount();
  ASSERT_TRUE(skein::StartParley(parley, folder / L"explorer.exe", window.get()));
  std::wstring record = Narrow(WaitForRecord(parley));
  EXPECT_NE(std::wstring::npos, record.find(L"args=;parent=pennant_unittests.exe"))
      << "started by the launcher itself, without parameters";
  EXPECT_GE(window.WaitForTimer(TIMER_ID_LOGIN_RETRY, 20000, beforeStart), 2500);

  // An explorer path that names a folder counts as missing too.
  std::wstring second = PlaceProgram(folder, L"second.exe");
  ASSERT_TRUE(skein::StartParley(second, folder.path(), window.get()));
  EXPECT_NE(std::wstring::npos,
            Narrow(WaitForRecord(second)).find(L"parent=pennant_unittests.exe"));
}

TEST(StartParley, FailureArmsNoTimer) {
  test::ScratchFolder folder;
  TimerWindow window;
  // Through explorer the start itself succeeds; directly it fails, after the
  // shell has shown its own error box.
  test::BoxCloser closer;
  EXPECT_FALSE(skein::StartParley(folder / L"parley.exe", folder / L"explorer.exe", window.get()));
  EXPECT_EQ(-1, window.WaitForTimer(TIMER_ID_LOGIN_RETRY, 4000));
}

TEST(AskSoftwareManagerForParley, MissingManagerStillCountsAsAsked) {
  test::ScratchFolder suite;
  test::BoxCloser closer;
  EXPECT_TRUE(skein::AskSoftwareManagerForParley(suite.path()));
}

TEST(AskSoftwareManagerForParley, ExactParameters) {
  EXPECT_FALSE(skein::AskSoftwareManagerForParley(L""));
  test::ScratchFolder suite;
  std::wstring manager = PlaceProgram(suite, L"wardexsoftmgr.exe");
  EXPECT_TRUE(skein::AskSoftwareManagerForParley(suite.path()));
  EXPECT_NE(std::wstring::npos,
            Narrow(WaitForRecord(manager))
                .find(L"args=/action=download /page=taskmgr /parent=user9989 /softdetailid=11488;"));
}

}  // namespace
