#include "platform/MessageBox.h"

#include "platform/WideText.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex g_HandlerLock;
MessageBoxHandler g_Handler;

int AnswerWithoutFrontEnd(const std::wstring& text, MessageIcon icon, MessageButtons buttons)
{
    std::fprintf(stderr, "%s\n", Narrow(text).c_str());
    std::fflush(stderr);
    if (buttons == MessageButtons::YesNoCancel)
        return kAnswerNo;
    return kAnswerOk;
}

} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(g_HandlerLock);
    g_Handler = std::move(handler);
}

int MessageBox(const std::wstring& text, MessageIcon icon, MessageButtons buttons)
{
    MessageBoxHandler handler;
    {
        std::lock_guard lock(g_HandlerLock);
        handler = g_Handler;
    }
    // The handler may block for as long as the user takes; no lock is held meanwhile.
    if (handler)
        return handler(text, icon, buttons);
    return AnswerWithoutFrontEnd(text, icon, buttons);
}

} // namespace platform
