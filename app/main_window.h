// The main window: normally hidden, it runs the environment checks when it is
// made, and from then on its message and timers drive the launch to its end.
#pragma once

#include <windows.h>

// The login poll's counter: the next check's number, from 1.
extern int g_nLoginRetry;

ATOM MyRegisterClass(HINSTANCE instance, const wchar_t* className);
// False when the launch is over (a check stopped it, or a prompt handed over).
BOOL InitInstance(HINSTANCE instance, int nCmdShow, const wchar_t* className,
                  const wchar_t* title);
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int CreateShellView(HWND window);
