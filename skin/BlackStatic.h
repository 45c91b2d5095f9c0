// A static text drawn white on the dialog's background.
#pragma once

#include "platform/Control.h"

#include <cstdint>

class CBlackStatic : public platform::Control {
public:
    explicit CBlackStatic(int id, std::wstring text = {}) : platform::Control(id, platform::ControlKind::Static, std::move(text)) {}

    std::uint32_t TextColour() const { return m_crText; }
    void SetTextColour(std::uint32_t colour) { m_crText = colour; }

private:
    std::uint32_t m_crText = 0xFFFFFF;
};
