// Message numbers and command ids of the dialog framework, with the values the program's
// handlers expect.
#pragma once

#include <cstdint>

namespace platform {

constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_COMMAND = 0x0111;
constexpr unsigned WM_TIMER = 0x0113;
constexpr unsigned WM_SYSCOMMAND = 0x0112;
constexpr unsigned WM_DEVICECHANGE = 0x0219;
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_APP = 0x8000;

constexpr unsigned SC_CLOSE = 0xF060; // WM_SYSCOMMAND: the window's close box

constexpr unsigned IDOK = 1;
constexpr unsigned IDCANCEL = 2;

// One posted message: WM_COMMAND carries the command id in wParam, WM_TIMER the timer id.
struct Message {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

} // namespace platform
