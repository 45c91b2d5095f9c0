#include "app/RunLog.h"

#include "platform/AppDataFolder.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/WideText.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// One lock for the stream: every line is a single write under it, so lines from different
// threads never mix, and a write racing CloseRunLog is either complete or dropped.
std::mutex g_Lock;
std::FILE* g_pLog = nullptr; // guarded by g_Lock

std::string FormatLocalTime(const char* format)
{
    char buffer[128] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr || std::strftime(buffer, sizeof buffer, format, &local) == 0)
        buffer[0] = '\0';
    return buffer;
}

void WriteLine(const std::string& text)
{
    std::lock_guard lock(g_Lock);
    if (g_pLog == nullptr)
        return;
    // Lines end in CR LF as written: the file is opened in binary mode, and Linux has no
    // text mode that would add a second CR.
    std::string line = FormatLocalTime("%H:%M:%S:");
    line += ' ';
    line += text;
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), g_pLog);
    std::fflush(g_pLog);
}

void ReportOpenFailure(const std::string& path)
{
    std::wstring message = L"An error was encountered opening logfile ";
    message += platform::Widen(path);
    message += L". It is still possible to run the program, but no log will be created.";
    platform::MessageBox(message, platform::MessageIcon::Information, platform::MessageButtons::Ok);
}

} // namespace

void OpenRunLog()
{
    CloseRunLog();
    const std::string fileName = FormatLocalTime("%y_%m_%d_%H_%M_%S_upgrade_log.txt");
    const std::string appData = platform::AppDataFolder();
    // The per-user data folder is made on first use, as the desktop conventions ask; only
    // the "Tessary" folder below it follows the rule that a missing parent is a failure.
    std::string path = appData + "/Tessary";
    if (appData.empty()) {
        // No home to put it in: there is no per-user folder at all.
        ReportOpenFailure("Tessary");
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(appData, ignored);

    if (::mkdir(path.c_str(), 0777) != 0 && errno == ENOENT) {
        ReportOpenFailure(path);
        return;
    }
    path += '/';
    path += fileName;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        ReportOpenFailure(path);
        return;
    }
    std::lock_guard lock(g_Lock);
    g_pLog = file;
}

void CloseRunLog()
{
    std::lock_guard lock(g_Lock);
    if (g_pLog != nullptr) {
        std::fclose(g_pLog);
        g_pLog = nullptr;
    }
}

void LogText(const char* text)
{
    WriteLine(text != nullptr ? text : "");
}

void LogTextW(std::wstring text)
{
    WriteLine(platform::Narrow(text));
}

int LogPrintf(const char* format, ...)
{
    char buffer[500];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer text and always terminates it.
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0)
        buffer[0] = '\0';
    va_end(args);
    LogText(buffer);
    return 1;
}

void LogStringId(unsigned id)
{
    std::wstring text;
    if (platform::LoadString(id, text))
        LogTextW(std::move(text));
}
