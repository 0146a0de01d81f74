// The core as every launch starts it, for the floor that pays what any
// launcher must (bare_gui_required.cc): through the bridge already loaded,
// its version asked, its start with the launcher's arguments, a browser made
// in the window and the URL opened from a thread of its own a second after
// the view is made.
#pragma once

#include <windows.h>

#include <string>

// Runs the window's messages until the opener has stayed stayMs after the
// URL, then ends the core; false when the bridge is not loaded or refuses.
bool RunTheCore(HINSTANCE instance, HWND window, const std::wstring& folder,
                const std::wstring& url, DWORD stayMs);
