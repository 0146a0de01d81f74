#include "app/prompt_box.h"

HHOOK g_hCbtHook = nullptr;
HWND g_hPromptWnd = nullptr;

const wchar_t kPromptCaption[] = L"温馨提示";

namespace {

// One button where the Cancel button was.
void AdjustButtons(HWND box) {
  HWND cancel = GetDlgItem(box, IDCANCEL);
  RECT rect{};
  GetWindowRect(cancel, &rect);
  POINT corner{rect.left, rect.top};
  ScreenToClient(box, &corner);
  ShowWindow(cancel, SW_HIDE);
  MoveWindow(GetDlgItem(box, IDOK), corner.x, corner.y, rect.right - rect.left,
             rect.bottom - rect.top, FALSE);
}

}  // namespace

int ShowPromptBox(HWND owner, const wchar_t* text) {
  g_hCbtHook = SetWindowsHookExW(WH_CBT, CbtHookProc, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, text, kPromptCaption, MB_OKCANCEL);
  // A box that failed before it was activated left the hook in place: it
  // would reshape the next window this thread makes.
  if (g_hCbtHook) {
    UnhookWindowsHookEx(g_hCbtHook);
    g_hCbtHook = nullptr;
  }
  return answer;
}

LRESULT CALLBACK CbtHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (!g_hCbtHook) return 0;
  if (code != HCBT_ACTIVATE) return CallNextHookEx(g_hCbtHook, code, wParam, lParam);
  // The window being activated is the box: the hook has done its work.
  HWND box = reinterpret_cast<HWND>(wParam);
  g_hPromptWnd = box;
  AdjustButtons(box);
  UnhookWindowsHookEx(g_hCbtHook);
  g_hCbtHook = nullptr;
  return 0;
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}
