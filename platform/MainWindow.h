// The program's main window: the dialog that the application object runs. Steps that must
// reach it without holding it (the re-scan step posts WM_RESCAN to it) post through here.
#pragma once

#include <cstdint>

namespace platform {

class Dialog;

// Set by the application object while its dialog runs; null when it has closed.
void SetMainWindow(Dialog* dialog);

// Posts to the main window; false when there is none. Any thread.
bool PostToMainWindow(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

} // namespace platform
