// A private run log for one test: XDG_DATA_HOME points at a fresh temporary folder, the log
// is opened there, and its text can be read back.
#pragma once

#include "app/RunLog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline std::filesystem::path MakeTempDir(const char* tag)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("tessary-") + tag + "-XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
}

class ScopedRunLog {
public:
    explicit ScopedRunLog(bool open = true) : m_Dir(MakeTempDir("log"))
    {
        ::setenv("XDG_DATA_HOME", m_Dir.c_str(), 1);
        if (open)
            OpenRunLog();
    }
    ~ScopedRunLog()
    {
        CloseRunLog();
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
    ScopedRunLog(const ScopedRunLog&) = delete;
    ScopedRunLog& operator=(const ScopedRunLog&) = delete;

    const std::filesystem::path& Dir() const { return m_Dir; }
    std::filesystem::path LogFolder() const { return m_Dir / "Tessary"; }

    std::vector<std::filesystem::path> LogFiles() const
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(LogFolder(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 15 && name.ends_with("_upgrade_log.txt"))
                files.push_back(entry.path());
        }
        return files;
    }

    // The whole file as written (CR LF line ends kept); "" when there is no log file.
    std::string Raw() const
    {
        const auto files = LogFiles();
        if (files.size() != 1)
            return {};
        std::ifstream in(files.front(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The texts of the lines, without the stamp and the line end.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        const std::string raw = Raw();
        std::size_t start = 0;
        while (start < raw.size()) {
            std::size_t end = raw.find("\r\n", start);
            if (end == std::string::npos)
                end = raw.size();
            const std::string line = raw.substr(start, end - start);
            texts.push_back(line.size() >= 10 ? line.substr(10) : line);
            start = end + 2;
        }
        return texts;
    }

    bool Contains(const std::string& text) const
    {
        for (const auto& line : Texts())
            if (line == text)
                return true;
        return false;
    }

private:
    std::filesystem::path m_Dir;
};

} // namespace testing_support
