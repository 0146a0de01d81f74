// The prompt boxes (OK/Cancel boxes turned into single-button boxes) and the
// About dialog.
#pragma once

#include <windows.h>

// The hook of the box being shown, and the last box shown (kept for the
// timer that brings it forward).
extern HHOOK g_hCbtHook;
extern HWND g_hPromptWnd;

extern const wchar_t kPromptCaption[];

// An OK/Cancel box whose Cancel button is hidden and whose OK button takes
// its place. IDOK, IDCANCEL (also for Escape and the close button), or 0.
int ShowPromptBox(HWND owner, const wchar_t* text);
LRESULT CALLBACK CbtHookProc(int code, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
