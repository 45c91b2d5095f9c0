// The dialog templates: the main dialog (102) and the about box (100), in dialog units.
#pragma once

#include <span>

namespace resources {

enum ResourceId : int {
    IDD_ABOUTBOX = 100,
    IDD_ZARNUPGRADETOOL_DIALOG = 102,
    IDR_MAINFRAME = 128,
    IDB_BACKGROUND = 137,
};

enum ControlId : int {
    IDOK_EXIT = 1,
    IDC_PROGRESS = 1000,
    IDC_START = 1001,
    IDC_VERSION_TEXT = 1002,
    IDC_STATE_TEXT = 1004,
    IDC_INFO_TEXT = 1006,
};

struct ControlTemplate {
    int id;
    const char* kind; // "button", "static", "progress", "icon"
    const wchar_t* text;
    int x, y, cx, cy;
    bool ownerDrawn;
};

struct DialogTemplate {
    int id;
    const wchar_t* caption;
    const char* fontFace;
    int fontPoints;
    bool fontBold;
    int cx, cy;
    std::span<const ControlTemplate> controls;
};

const DialogTemplate& MainDialogTemplate();
const DialogTemplate& AboutDialogTemplate();

} // namespace resources
