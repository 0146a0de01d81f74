// The prompt boxes' hook never outlives the box it was set for.
#include "app/prompt_box.h"

#include <gtest/gtest.h>

namespace {

// A box that fails before it is shown (its owner is no window) leaves no hook
// behind: the next window the thread activates keeps its Cancel button.
TEST(PromptBox, FailedBoxLeavesNoHook) {
  HWND notAWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7ff0ab12));
  ASSERT_FALSE(IsWindow(notAWindow));
  const int answer = ShowPromptBox(notAWindow, L"x");
  EXPECT_NE(IDOK, answer);
  EXPECT_NE(IDCANCEL, answer);
  EXPECT_EQ(nullptr, g_hCbtHook);

  HWND next = CreateWindowExW(0, L"STATIC", L"next", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(nullptr, next);
  HWND cancel = CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE, 10, 10, 60, 20,
                                next, reinterpret_cast<HMENU>(IDCANCEL), nullptr, nullptr);
  ASSERT_NE(nullptr, cancel);
  ShowWindow(next, SW_SHOW);
  SetActiveWindow(next);
  EXPECT_TRUE(IsWindowVisible(cancel)) << "the window was reshaped as a prompt box";
  DestroyWindow(next);
}

}  // namespace
