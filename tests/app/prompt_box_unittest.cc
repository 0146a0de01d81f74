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

// When the box is activated, OK takes the Cancel button's place, width and
// height, in the box's client coordinates, and Cancel is hidden. The box here
// has a caption and a border, so that its client area does not start at its
// window's corner, and its buttons are neither square nor alike.
TEST(PromptBox, OkTakesTheCancelButtonsPlaceAndSize) {
  HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME, L"STATIC", L"box",
                             WS_POPUP | WS_CAPTION | WS_BORDER, 200, 150, 420, 220, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, box);
  HWND ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE, 30, 120, 75, 23, box,
                            reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
  HWND cancel = CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE, 250, 110, 96, 31,
                                box, reinterpret_cast<HMENU>(IDCANCEL), nullptr, nullptr);
  ASSERT_NE(nullptr, ok);
  ASSERT_NE(nullptr, cancel);

  g_hCbtHook = SetWindowsHookExW(WH_CBT, CbtHookProc, nullptr, GetCurrentThreadId());
  ASSERT_NE(nullptr, g_hCbtHook);
  ShowWindow(box, SW_SHOW);
  SetActiveWindow(box);
  EXPECT_EQ(nullptr, g_hCbtHook) << "the hook went with the box's activation";
  if (g_hCbtHook) {
    UnhookWindowsHookEx(g_hCbtHook);
    g_hCbtHook = nullptr;
  }

  RECT rect{};
  GetWindowRect(ok, &rect);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&rect), 2);
  EXPECT_EQ(250, rect.left);
  EXPECT_EQ(110, rect.top);
  EXPECT_EQ(96, rect.right - rect.left) << "width";
  EXPECT_EQ(31, rect.bottom - rect.top) << "height";
  EXPECT_TRUE(IsWindowVisible(ok));
  EXPECT_FALSE(IsWindowVisible(cancel));
  DestroyWindow(box);
}

}  // namespace
