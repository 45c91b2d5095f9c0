/*
 * Holds the two dialog layouts as constant tables and returns them by reference. Each control row
 * gives its id, kind, text, position and size in dialog units, and whether the owner draws it. The
 * main dialog's controls and the about box's controls each sit in their own array, and each array
 * is bound to its dialog as a span.
 */
#include "resources/DialogTemplates.h"

namespace resources {

namespace {

// On the main dialog only the Exit and Upgrade buttons are owner-drawn; the framework draws the
// progress bar and the static texts.
constexpr ControlTemplate kMainControls[] = {
    {IDOK_EXIT, "button", L"Exit", 304, 143, 37, 11, true},
    {IDC_START, "button", L"Upgrade", 265, 143, 37, 11, true},
    {IDC_PROGRESS, "progress", L"", 202, 127, 139, 10, false},
    {IDC_STATE_TEXT, "static", L"", 206, 31, 133, 14, false},
    {IDC_INFO_TEXT, "static", L"Info", 206, 47, 127, 75, false},
    {IDC_VERSION_TEXT, "static", L"Upgrade your Tessary Dravik Push-to-Talk Software to", 206, 91, 123, 20, false},
};

// The about box's layout beyond its texts is ours.
constexpr ControlTemplate kAboutControls[] = {
    {IDR_MAINFRAME, "icon", L"", 11, 17, 20, 20, false},
    {-1, "static", L"Tessary Dravik Push-to-Talk Software Upgrade Tool, Version 1.0", 40, 10, 180, 8, false},
    {IDOK_EXIT, "button", L"OK", 178, 30, 50, 14, false},
};

const DialogTemplate kMain{IDD_ZARNUPGRADETOOL_DIALOG, L"Tessary Dravik Push-to-Talk Software Upgrade Tool",
                           "Arial", 10, true, 365, 247, kMainControls};
const DialogTemplate kAbout{IDD_ABOUTBOX, L"About Tessary Dravik Push-to-Talk Software Upgrade Tool",
                            "MS Shell Dlg", 8, false, 235, 55, kAboutControls};

} // namespace

const DialogTemplate& MainDialogTemplate()
{
    return kMain;
}

const DialogTemplate& AboutDialogTemplate()
{
    return kAbout;
}

} // namespace resources
