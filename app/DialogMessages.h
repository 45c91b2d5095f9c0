// Commands, messages and timers of the main dialog, for the parts of the program that post
// to it.
#pragma once

#include "platform/WindowMessages.h"

// WM_COMMAND ids.
constexpr unsigned ID_SCAN_COMPLETE = 3;
constexpr unsigned ID_REFRESH_PROGRESS = 1014;
constexpr unsigned IDC_START = 1001;

// Posted messages.
constexpr unsigned WM_START_MANIFEST = platform::WM_APP + 1; // wParam: the DFU engine
constexpr unsigned WM_RESCAN = platform::WM_USER + 0x100;    // to the main window

// Timers.
constexpr unsigned TIMER_RESTART_WAIT = 1005; // 10000 ms
constexpr unsigned TIMER_WAIT_TICK = 1006;    // 1000 ms

// System-menu command of the about box.
constexpr unsigned IDM_ABOUTBOX = 0x10;
