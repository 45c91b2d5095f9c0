/*
 * Keeps the program's command line as one wide string behind a mutex. The argc/argv overload joins
 * the arguments with blanks, quoting the program path only when it holds a blank, and passes the
 * result to the string overload; GetCommandLine returns a copy.
 */
#include "platform/CommandLine.h"

#include "platform/WideText.h"

#include <mutex>

namespace platform {

namespace {

std::mutex g_Lock;
std::wstring g_CommandLine;

} // namespace

void SetCommandLine(int argc, const char* const* argv)
{
    std::wstring line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            line += L' ';
        // A null argv entry counts as an empty argument, so the blank separators still line up.
        std::wstring arg = Widen(argv[i] != nullptr ? argv[i] : "");
        if (i == 0 && arg.find(L' ') != std::wstring::npos)
            arg = L"\"" + arg + L"\"";
        line += arg;
    }
    SetCommandLine(std::move(line));
}

void SetCommandLine(std::wstring commandLine)
{
    std::lock_guard lock(g_Lock);
    g_CommandLine = std::move(commandLine);
}

std::wstring GetCommandLine()
{
    std::lock_guard lock(g_Lock);
    return g_CommandLine;
}

} // namespace platform
