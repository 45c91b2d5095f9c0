/*
 * Holds one control's state and calls the installed handler only when a setter really changes
 * something, so setting the same text, enabled state or position again stays silent.
 */
#include "platform/Control.h"

#include <algorithm>

namespace platform {

Control::Control(int id, ControlKind kind, std::wstring text) : m_nId(id), m_Kind(kind), m_strText(std::move(text)) {}

void Control::Notify(Change change) const
{
    if (m_OnChange)
        m_OnChange(*this, change);
}

void Control::SetWindowText(const std::wstring& text)
{
    if (text == m_strText)
        return;
    m_strText = text;
    Notify(Change::Text);
}

void Control::EnableWindow(bool enable)
{
    if (enable == m_bEnabled)
        return;
    m_bEnabled = enable;
    Notify(Change::Enabled);
}

void Control::SetPos(int position)
{
    // The bounds may come in either order, so with range 100..0, SetPos(150) stores 100.
    position = std::clamp(position, std::min(m_nLower, m_nUpper), std::max(m_nLower, m_nUpper));
    if (position == m_nPos)
        return;
    m_nPos = position;
    Notify(Change::Position);
}

void Control::SetRange(int lower, int upper)
{
    m_nLower = lower;
    m_nUpper = upper;
    // Re-clamps the current position into the new range, which notifies only if the position
    // moved.
    SetPos(m_nPos);
}

} // namespace platform
