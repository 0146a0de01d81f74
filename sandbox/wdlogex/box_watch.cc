#include "sandbox/wdlogex/box_watch.h"

#include <windows.h>

#include <string>
#include <vector>

#include "sandbox/common/sandbox_world.h"

namespace box_watch {
namespace {

HHOOK g_hook = nullptr;
// The boxes in the order their buttons were first told of a change: box 1 is
// the first prompt.
std::vector<HWND> g_boxes;

bool IsDialogBox(HWND window) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  return lstrcmpW(className, L"#32770") == 0;
}

int BoxNumber(HWND box) {
  for (size_t i = 0; i < g_boxes.size(); ++i)
    if (g_boxes[i] == box) return static_cast<int>(i) + 1;
  g_boxes.push_back(box);
  return static_cast<int>(g_boxes.size());
}

// change: "moved", "shown" or "hidden".
void Record(HWND button, const char* change) {
  const int id = GetDlgCtrlID(button);
  HWND box = GetParent(button);
  if ((id != IDOK && id != IDCANCEL) || !box || !IsDialogBox(box)) return;
  RECT rect{};
  GetWindowRect(button, &rect);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&rect), 2);
  sandbox::AppendRecord(
      L"box-buttons.jsonl",
      "{\"box\": " + std::to_string(BoxNumber(box)) + ", \"id\": " + std::to_string(id) +
          ", \"change\": \"" + change + "\", \"rect\": [" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " +
          std::to_string(rect.right) + ", " + std::to_string(rect.bottom) +
          "], \"atMs\": " + std::to_string(sandbox::ClockMs()) + "}");
}

LRESULT CALLBACK AfterWindowProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    // A child of a box not yet shown is hidden or shown by its style alone,
    // with no change of position to tell of it: its WM_SHOWWINDOW does.
    if (message->message == WM_SHOWWINDOW)
      Record(message->hwnd, message->wParam ? "shown" : "hidden");
    else if (message->message == WM_WINDOWPOSCHANGED && message->lParam) {
      const auto* position = reinterpret_cast<const WINDOWPOS*>(message->lParam);
      if (!(position->flags & SWP_NOMOVE) || !(position->flags & SWP_NOSIZE))
        Record(message->hwnd, "moved");
    }
  }
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

void WatchThisThread() {
  if (g_hook || sandbox::WorldValue(L"prompts", L"watchButtons") != L"true") return;
  g_hook = SetWindowsHookExW(WH_CALLWNDPROCRET, AfterWindowProc, nullptr, GetCurrentThreadId());
}

void Stop() {
  if (g_hook) UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
}

}  // namespace box_watch
