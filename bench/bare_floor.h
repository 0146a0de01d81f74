// What the floor programs share: an export looked up, the bare window, how
// long they are told to stay, and staying that long with their window, so
// that the world's helper reads their memory while they live as it reads the
// launcher's.
#pragma once

#include <windows.h>

#include <cwchar>

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A small window of a class of its own, as any GUI program makes one.
inline HWND MakeBareWindow(HINSTANCE instance) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"BareGui";
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, L"BareGui", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                         instance, nullptr);
}

// "/stay=STAY_MS" among a launcher's arguments, or a command line that is
// only the number; 0 when neither.
inline DWORD StayMs(const wchar_t* commandLine) {
  const wchar_t* stay = wcsstr(commandLine, L"/stay=");
  return wcstoul(stay ? stay + 6 : commandLine, nullptr, 10);
}

// The window's messages run until a timer of stayMs has fired.
inline void StayWithWindow(HWND window, DWORD stayMs) {
  if (stayMs == 0) return;
  SetTimer(window, 1, stayMs, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
    DispatchMessageW(&message);
}
