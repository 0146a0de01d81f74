// The prompt boxes' hook never outlives the box it was set for.
#include "app/prompt_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Place {
  int x, y, width, height;
};

// A visible button of a box, as a message box has them: OK or Cancel by its id.
HWND Button(HWND box, int id, Place at) {
  return CreateWindowExW(0, L"BUTTON", id == IDOK ? L"OK" : L"Cancel", WS_CHILD | WS_VISIBLE,
                         at.x, at.y, at.width, at.height, box,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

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
  HWND cancel = Button(next, IDCANCEL, {10, 10, 60, 20});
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
  HWND ok = Button(box, IDOK, {30, 120, 75, 23});
  HWND cancel = Button(box, IDCANCEL, {250, 110, 96, 31});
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

// The hook as the system calls it. HCBT_ACTIVATE for the box: the box is
// adjusted and recorded, and the answer is 0, which lets the activation go
// ahead (Windows activates a box once: a refused activation would leave it
// without keyboard focus). Every other code goes on to the next hook, whose
// answer is the hook's own.
HHOOK g_nextHook = nullptr;
std::vector<int> g_nextCodes;

LRESULT CALLBACK NextHook(int code, WPARAM wParam, LPARAM lParam) {
  g_nextCodes.push_back(code);
  // Refuses the creation of windows titled "refused".
  if (code == HCBT_CREATEWND) {
    auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
    if (create->lpcs->lpszName && wcscmp(create->lpcs->lpszName, L"refused") == 0) return 1;
  }
  return CallNextHookEx(g_nextHook, code, wParam, lParam);
}

TEST(PromptBox, ActivationGoesAheadOtherCodesGoOn) {
  HWND box = CreateWindowExW(0, L"STATIC", L"box", WS_POPUP | WS_CAPTION, 100, 100, 300, 150,
                             nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, box);
  HWND ok = Button(box, IDOK, {20, 80, 75, 23});
  HWND cancel = Button(box, IDCANCEL, {180, 80, 75, 23});
  ASSERT_NE(nullptr, ok);
  ASSERT_NE(nullptr, cancel);

  // The next hook is the one set before ours.
  g_nextHook = SetWindowsHookExW(WH_CBT, NextHook, nullptr, GetCurrentThreadId());
  ASSERT_NE(nullptr, g_nextHook);
  g_hCbtHook = SetWindowsHookExW(WH_CBT, CbtHookProc, nullptr, GetCurrentThreadId());
  ASSERT_NE(nullptr, g_hCbtHook);
  g_nextCodes.clear();
  // Windows made and refused by the system's call of the hooks: HCBT_CREATEWND
  // reached the next hook, and its refusal came back through ours.
  HWND made = CreateWindowExW(0, L"STATIC", L"made", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
  EXPECT_NE(nullptr, made);
  EXPECT_EQ(nullptr, CreateWindowExW(0, L"STATIC", L"refused", WS_POPUP, 0, 0, 10, 10, nullptr,
                                     nullptr, nullptr, nullptr))
      << "the next hook's answer was not the hook's";
  EXPECT_EQ(2, std::count(g_nextCodes.begin(), g_nextCodes.end(), HCBT_CREATEWND));
  EXPECT_NE(nullptr, g_hCbtHook) << "only the activation takes the hook away";
  if (made) DestroyWindow(made);

  g_nextCodes.clear();
  EXPECT_EQ(0, CbtHookProc(HCBT_ACTIVATE, reinterpret_cast<WPARAM>(box), 0))
      << "the activation goes ahead";
  EXPECT_EQ(box, g_hPromptWnd);
  EXPECT_FALSE(IsWindowVisible(cancel)) << "adjusted before the answer";
  EXPECT_EQ(nullptr, g_hCbtHook);
  EXPECT_EQ(0u, g_nextCodes.size()) << "the box's activation is the hook's own";

  if (g_hCbtHook) UnhookWindowsHookEx(g_hCbtHook);
  g_hCbtHook = nullptr;
  UnhookWindowsHookEx(g_nextHook);
  DestroyWindow(box);
}

}  // namespace
