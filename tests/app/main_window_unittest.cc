// The main window's procedure, driven by messages sent straight to it.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include "browser/launch_ids.h"
#include "browser/shell_window_delegate_view.h"

namespace {

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // A window class can be registered only once per process, while SetUp runs for each test, so
    // the static keeps the first atom. The two globals are reset because they outlive a test's
    // window.
    static ATOM atom = MyRegisterClass(GetModuleHandleW(nullptr), L"PennantTestWindow");
    ASSERT_NE(0, atom);
    window_ = CreateWindowExW(0, L"PennantTestWindow", L"t", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, window_);
    g_pSkeinDelegateView = nullptr;
    g_nLoginRetry = 1;
    Drain();
  }
  void TearDown() override {
    DestroyWindow(window_);
    Drain();
  }
  // Unlike GetMessageW, PeekMessageW returns nonzero for WM_QUIT too, so a quit left by one test
  // is removed and does not reach the next.
  void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // The message is taken out of the queue, so a second call asks about a new one. WM_QUIT belongs
  // to the thread and not to a window, hence the null filter.
  bool Posted(UINT message) {
    MSG msg;
    return PeekMessageW(&msg, message == WM_QUIT ? nullptr : window_, message, message, PM_REMOVE);
  }
  LRESULT Timer(UINT_PTR id) { return SendMessageW(window_, WM_TIMER, id, 0); }
  // KillTimer succeeds only for a timer that was set.
  bool Armed(UINT_PTR id) { return KillTimer(window_, id); }

  HWND window_ = nullptr;
};

TEST_F(MainWindowTest, QuitAndTimeoutTimersClose) {
  for (UINT_PTR id : {TIMER_ID_QUIT, TIMER_ID_ALL_TIMEOUT}) {
    SCOPED_TRACE(id);
    // A minute is far longer than the test, so the handler runs only when Timer sends the message.
    SetTimer(window_, TIMER_ID_QUIT, 60000, nullptr);
    EXPECT_EQ(0, Timer(id));
    EXPECT_TRUE(Posted(WM_CLOSE));
    if (id == TIMER_ID_QUIT) {
      EXPECT_FALSE(Armed(TIMER_ID_QUIT)) << "the quit timer is killed";
    }
  }
}

TEST_F(MainWindowTest, ForegroundTimerArmsTheQuitTimer) {
  SetTimer(window_, TIMER_ID_FOREGROUND, 60000, nullptr);
  EXPECT_EQ(0, Timer(TIMER_ID_FOREGROUND));
  EXPECT_FALSE(Armed(TIMER_ID_FOREGROUND));
  EXPECT_TRUE(Armed(TIMER_ID_QUIT));
  EXPECT_FALSE(Posted(WM_CLOSE));
}

TEST_F(MainWindowTest, LoginPollCountsToSeven) {
  // No Parley here: every check finds it logged out and re-arms the poll.
  for (int check = 1; check <= 7; ++check) {
    SCOPED_TRACE(check);
    EXPECT_EQ(0, Timer(TIMER_ID_LOGIN_RETRY));
    EXPECT_EQ(check + 1, g_nLoginRetry);
    // Armed also kills the timer, so success in the next pass proves that that check set it again.
    EXPECT_TRUE(Armed(TIMER_ID_LOGIN_RETRY));
    EXPECT_FALSE(Posted(WM_CLOSE));
  }
  // Seven checks have taken the counter from 1 to 8; the eighth makes it 9, closes and sets no new
  // poll.
  EXPECT_EQ(0, Timer(TIMER_ID_LOGIN_RETRY));
  EXPECT_EQ(9, g_nLoginRetry);
  EXPECT_TRUE(Posted(WM_CLOSE));
  EXPECT_FALSE(Armed(TIMER_ID_LOGIN_RETRY));
}

TEST_F(MainWindowTest, UnknownTimerDoesNothing) {
  EXPECT_EQ(0, Timer(1234));
  EXPECT_FALSE(Posted(WM_CLOSE));
}

TEST_F(MainWindowTest, SignalWithoutViewCloses) {
  EXPECT_EQ(0, SendMessageW(window_, WM_CLICKMINIAPP_TRIGGER, 0, 0));
  EXPECT_TRUE(Posted(WM_CLOSE));
}

TEST_F(MainWindowTest, CloseQuitsButKeepsTheWindow) {
  EXPECT_EQ(0, SendMessageW(window_, WM_CLOSE, 0, 0));
  EXPECT_TRUE(Posted(WM_QUIT));
  // The default procedure would destroy the window on WM_CLOSE, so this shows that the message is
  // handled without it.
  EXPECT_TRUE(IsWindow(window_));
  // Closing twice is harmless.
  EXPECT_EQ(0, SendMessageW(window_, WM_CLOSE, 0, 0));
  EXPECT_TRUE(Posted(WM_QUIT));
}

TEST_F(MainWindowTest, ExitCommandDestroysAndQuits) {
  // 105 is the command of the first item in the program's first submenu, as the resource tests
  // check.
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(105, 0), 0);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_TRUE(Posted(WM_QUIT));
}

}  // namespace
