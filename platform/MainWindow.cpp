#include "platform/MainWindow.h"

#include "platform/Dialog.h"

#include <mutex>

namespace platform {

namespace {

std::mutex g_Lock;
Dialog* g_MainWindow = nullptr;

} // namespace

void SetMainWindow(Dialog* dialog)
{
    std::lock_guard lock(g_Lock);
    g_MainWindow = dialog;
}

bool PostToMainWindow(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // Posting only queues, so holding the lock keeps the dialog from being unset meanwhile.
    std::lock_guard lock(g_Lock);
    if (g_MainWindow == nullptr)
        return false;
    g_MainWindow->PostMessage(message, wParam, lParam);
    return true;
}

} // namespace platform
