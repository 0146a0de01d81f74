// The main window's own message and timers, which other parts arm and post.
#pragma once

#include <windows.h>

// The launch page has signalled: go on with the hand-off click.
constexpr UINT WM_CLICKMINIAPP_TRIGGER = WM_USER + 1000;
static_assert(WM_CLICKMINIAPP_TRIGGER == 2024, "the page's signal message");

constexpr UINT_PTR TIMER_ID_QUIT = 6666;
constexpr UINT_PTR TIMER_ID_LOGIN_RETRY = 6667;
constexpr UINT_PTR TIMER_ID_ALL_TIMEOUT = 6668;
constexpr UINT_PTR TIMER_ID_FOREGROUND = 6669;
