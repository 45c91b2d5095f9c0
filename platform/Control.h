// A control of a dialog as the front-ends see it: an id, a text, an enabled state and (for a
// progress bar) a position within a range. Changed only on the dialog's thread; every real
// change is reported to the dialog's observers.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class ControlKind { Static, Button, Progress };

class Control {
public:
    enum class Change { Text, Enabled, Position };
    using ChangeHandler = std::function<void(const Control&, Change)>;

    Control(int id, ControlKind kind, std::wstring text = {});

    int Id() const { return m_nId; }
    ControlKind Kind() const { return m_Kind; }

    const std::wstring& GetWindowText() const { return m_strText; }
    void SetWindowText(const std::wstring& text);

    bool IsWindowEnabled() const { return m_bEnabled; }
    void EnableWindow(bool enable);

    // Progress bar: position clamped into the range.
    int GetPos() const { return m_nPos; }
    void SetPos(int position);
    void SetRange(int lower, int upper);
    int GetRangeLower() const { return m_nLower; }
    int GetRangeUpper() const { return m_nUpper; }

    // Installed by the dialog that holds the control.
    void SetChangeHandler(ChangeHandler handler) { m_OnChange = std::move(handler); }

private:
    void Notify(Change change) const;

    int m_nId;
    ControlKind m_Kind;
    std::wstring m_strText;
    bool m_bEnabled = true;
    int m_nPos = 0;
    int m_nLower = 0;
    int m_nUpper = 100;
    ChangeHandler m_OnChange;
};

} // namespace platform
