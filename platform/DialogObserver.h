// What a front-end hears from the dialog it shows. Every call arrives on the dialog's thread,
// in the order the changes happened.
#pragma once

#include "platform/Control.h"

namespace platform {

class DialogObserver {
public:
    virtual ~DialogObserver() = default;
    // One property of a control changed: its text, its enabled state or its position.
    virtual void OnControlChanged(const Control& control, Control::Change change) {}
    // The dialog's state number changed (its meaning is the dialog's own).
    virtual void OnStateChanged(int state) {}
    // The dialog has handled everything posted to it so far; a good moment to act on what it
    // shows (press a button, end the program).
    virtual void OnIdle() {}
    // The dialog has closed with `result` (IDOK or IDCANCEL).
    virtual void OnClosed(int result) {}
};

} // namespace platform
