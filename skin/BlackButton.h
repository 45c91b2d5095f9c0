// An owner-drawn push button with fixed dark colours.
#pragma once

#include "platform/Control.h"

#include <cstdint>

class CBlackButton : public platform::Control {
public:
    // This is the colour pair for the enabled state; FillColour and TextColour switch to the
    // disabled pair below when IsWindowEnabled is false.
    static constexpr std::uint32_t kFillEnabled = 0x761902;
    static constexpr std::uint32_t kTextEnabled = 0xFDE2D2;
    static constexpr std::uint32_t kFillDisabled = 0xB48250;
    static constexpr std::uint32_t kTextDisabled = 0xC8A480;

    explicit CBlackButton(int id, std::wstring text = {}) : platform::Control(id, platform::ControlKind::Button, std::move(text)) {}

    // Both colours are worked out on each call, so enabling or disabling the button needs no
    // colour update.
    std::uint32_t FillColour() const { return IsWindowEnabled() ? kFillEnabled : kFillDisabled; }
    std::uint32_t TextColour() const { return IsWindowEnabled() ? kTextEnabled : kTextDisabled; }
};
