/*
 * Reads the "-u:" option's letters by searching the raw command-line text, not the parsed
 * arguments.
 */
#include "app/CommandLineOption.h"

std::wstring GetCommandLineOption(const std::wstring& commandLine)
{
    const std::size_t pos = commandLine.find(L"-u:");
    if (pos == std::wstring::npos || pos == 0)
        return {};
    // Skips the three characters of "-u:".
    std::wstring letters = commandLine.substr(pos + 3, 10);
    if (const std::size_t blank = letters.find(L' '); blank != std::wstring::npos)
        letters.resize(blank);
    return letters;
}
