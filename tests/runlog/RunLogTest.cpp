/*
 * Checks the run log through its free functions: OpenRunLog starts a file, LogText, LogTextW,
 * LogPrintf and LogStringId each add one stamped line, and CloseRunLog ends writing. Each test
 * builds a ScopedRunLog, which gives it a folder and reads back the log files, raw bytes and line
 * texts. Tests that pass false call OpenRunLog themselves. Open failures are caught by routing
 * message boxes into MessageRecorder. XDG_DATA_HOME is set to steer where the log folder is made.
 */
#include "app/RunLog.h"
#include "platform/MessageBox.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testing_support::ScopedRunLog;

namespace {

// Captures each message box text instead of showing it and answers every one with OK, so a test
// can count messages and read their wording without a user.
struct MessageRecorder {
    std::vector<std::wstring> texts;
    MessageRecorder()
    {
        platform::SetMessageBoxHandler([this](const std::wstring& text, platform::MessageIcon, platform::MessageButtons) {
            texts.push_back(text);
            return static_cast<int>(platform::kAnswerOk);
        });
    }
    // Removing the handler matters because the lambda captures this; a later message would
    // otherwise be written into a destroyed recorder.
    ~MessageRecorder() { platform::SetMessageBoxHandler(nullptr); }
};

} // namespace

TEST(RunLog, file_is_named_after_the_time_of_opening_and_lines_carry_a_stamp)
{
    ScopedRunLog log;
    LogText("hello world");
    const auto files = log.LogFiles();
    ASSERT_EQ(files.size(), 1u);
    // The name is six two-digit fields joined by underscores, then _upgrade_log.txt; the test does
    // not pin which field is which.
    EXPECT_TRUE(std::regex_match(files.front().filename().string(),
                                 std::regex(R"(\d\d_\d\d_\d\d_\d\d_\d\d_\d\d_upgrade_log\.txt)")))
        << files.front();
    // The whole file must be one line: an HH:MM:SS stamp with hours 00 to 23, a colon and a space,
    // the text, then CR LF.
    EXPECT_TRUE(std::regex_match(log.Raw(), std::regex("([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d: hello world\r\n")))
        << log.Raw();
}

TEST(RunLog, every_line_ends_in_one_cr_lf)
{
    ScopedRunLog log;
    LogText("one");
    LogTextW(L"two");
    LogPrintf("%s %d", "three", 3);
    const std::string raw = log.Raw();
    // Rules out CR CR LF endings; the loop below then checks that each LF has a CR right before
    // it.
    EXPECT_EQ(raw.find("\r\r"), std::string::npos);
    std::size_t lineEnds = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(raw[i - 1], '\r');
            ++lineEnds;
        }
    }
    // Three calls give three line ends, one per call, whichever function wrote the line; Texts()
    // is expected to return the lines without their stamps.
    EXPECT_EQ(lineEnds, 3u);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"one", "two", "three 3"}));
}

TEST(RunLog, nothing_is_written_before_open_or_after_close)
{
    ScopedRunLog log(false);
    LogText("before open");
    // Logging before OpenRunLog must not even create the folder.
    EXPECT_FALSE(std::filesystem::exists(log.LogFolder()));
    OpenRunLog();
    LogText("kept");
    CloseRunLog();
    LogText("after close");
    LogTextW(L"after close wide");
    // LogPrintf still returns 1 after close, although it writes nothing.
    EXPECT_EQ(LogPrintf("after close %d", 1), 1);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"kept"});
}

TEST(RunLog, unusable_folder_shows_the_message_once_and_runs_without_a_file)
{
    struct Case {
        const char* name;
        // Makes XDG_DATA_HOME unusable inside `dir`; returns the path the message must name
        // (a suffix of it, the rest being the data folder).
        std::function<std::string(const std::filesystem::path& dir)> spoil;
        // Whether the message ends in the generated log file name after the folder, or names the
        // folder alone.
        bool namesFile;
    };
    const Case cases[] = {
        {"missing parent of the Tessary folder",
         [](const std::filesystem::path& dir) {
             // A dangling link: the data folder "exists" but creating below it fails with ENOENT.
             std::filesystem::create_directory_symlink(dir / "gone" / "deeper", dir / "data");
             ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
             // No trailing slash: in this case the message holds only the folder between prefix
             // and suffix.
             return (dir / "data" / "Tessary").string();
         },
         false},
        {"Tessary is a file, so the log cannot be opened",
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directory(dir / "data");
             // A plain file sits where the folder should be, so a file name is generated but the
             // file below it cannot be opened.
             std::ofstream(dir / "data" / "Tessary") << "not a folder";
             ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
             // The trailing slash makes the returned path the part before the file name, so the
             // file name is whatever lies between it and the suffix.
             return (dir / "data" / "Tessary").string() + "/";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRunLog log(false);
        const std::string path = c.spoil(log.Dir());
        // Installed after the spoiling and before the open, so only messages from OpenRunLog and
        // the two later log calls are counted.
        MessageRecorder messages;
        OpenRunLog();
        LogText("dropped");
        LogTextW(L"dropped");
        // Exactly one message: the failed open reports, and the dropped lines after it do not
        // report again.
        ASSERT_EQ(messages.texts.size(), 1u);
        const std::wstring& text = messages.texts.front();
        // The path is widened byte by byte, which matches only for ASCII paths.
        const std::wstring prefix = L"An error was encountered opening logfile " + std::wstring(path.begin(), path.end());
        const std::wstring suffix = L". It is still possible to run the program, but no log will be created.";
        // rfind at position 0 checks that the text starts with the prefix.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << std::string(text.begin(), text.end());
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        if (c.namesFile) {
            const std::wstring file = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
            EXPECT_TRUE(std::regex_match(std::string(file.begin(), file.end()),
                                         std::regex(R"(\d\d(_\d\d){5}_upgrade_log\.txt)")));
        } else {
            EXPECT_EQ(text, prefix + suffix);
        }
        std::size_t files = 0;
        // Searches the whole temporary tree, so a log written anywhere, not just in the expected
        // folder, fails the case.
        for (auto it = std::filesystem::recursive_directory_iterator(log.Dir());
             it != std::filesystem::recursive_directory_iterator(); ++it)
            files += it->path().filename().string().ends_with("_upgrade_log.txt") ? 1 : 0;
        EXPECT_EQ(files, 0u);
    }
}

TEST(RunLog, missing_data_folder_is_made_on_first_use)
{
    ScopedRunLog log(false);
    ::setenv("XDG_DATA_HOME", (log.Dir() / "a" / "b").c_str(), 1);
    // XDG_DATA_HOME points at a/b, which does not exist yet; opening must create both levels and
    // the program's folder below them.
    OpenRunLog();
    LogText("made");
    CloseRunLog();
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(log.Dir() / "a" / "b" / "Tessary"))
        files += entry.path().filename().string().ends_with("_upgrade_log.txt") ? 1 : 0;
    // One file proves the chain of folders was created rather than the open failing.
    EXPECT_EQ(files, 1u);
}

TEST(RunLog, lines_from_concurrent_writers_never_mix)
{
    ScopedRunLog log;
    constexpr int kThreads = 4;
    // 4 writers times 400 lines gives 1600 lines, each with 50 to 230 padding letters (50 + (i %
    // 7) * 30), long enough that a torn write would show.
    constexpr int kLines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string text = "writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                         std::string(static_cast<std::size_t>(50 + (i % 7) * 30), static_cast<char>('a' + t));
                // i % 3 rotates through all three entry points, so lines from different functions
                // are interleaved too.
                switch (i % 3) {
                case 0: LogText(text.c_str()); break;
                case 1: LogTextW(std::wstring(text.begin(), text.end())); break;
                default: LogPrintf("%s", text.c_str()); break;
                }
            }
        });
    }
    for (auto& writer : writers)
        writer.join();

    // A mixed line would fail this pattern or carry another writer's letter.
    const std::regex line(R"(writer (\d) line (\d+) ([a-d])+)");
    std::set<std::string> seen;
    const auto texts = log.Texts();
    for (const std::string& text : texts) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        // m[3] holds the last repetition of the group, so this checks that the padding's final
        // letter belongs to the writer named in the line.
        EXPECT_EQ(m[3].str()[0], static_cast<char>('a' + std::stoi(m[1].str())));
        seen.insert(m[1].str() + ":" + m[2].str());
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLines));
    // Equal counts of lines and of distinct writer:line keys show that no line was lost, split or
    // written twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(RunLog, wide_text_is_written_as_utf8)
{
    ScopedRunLog log;
    // The last character lies outside the 16-bit range, so it needs a four-byte UTF-8 sequence,
    // and a surrogate pair to be joined where wchar_t is 16 bits.
    LogTextW(L"Gr\u00FC\u00DFe \u20AC \U0001D11E");
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9D\x84\x9E"});
}

TEST(RunLog, printf_text_of_500_characters_or_more_is_cut_to_499)
{
    ScopedRunLog log;
    const std::string longText(700, 'x');
    // 700 characters are cut to 499.
    EXPECT_EQ(LogPrintf("%s", longText.c_str()), 1);
    // 498 y's plus the bar is exactly 499 characters, the longest text that passes whole.
    EXPECT_EQ(LogPrintf("%s|", std::string(498, 'y').c_str()), 1);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{std::string(499, 'x'), std::string(498, 'y') + "|"}));
}

TEST(RunLog, string_id_writes_the_string_table_text)
{
    ScopedRunLog log;
    // Only an id the string table knows writes a line; the other id adds nothing, not even an
    // empty line.
    LogStringId(1234);
    LogStringId(4242); // no such text: nothing
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"cannot locate handset."});
}

TEST(RunLog, second_run_within_the_same_second_overwrites_the_first)
{
    ScopedRunLog log(false);
    // Both opens must fall into one second; a boundary between them gives two names, so try
    // again (a few attempts always find one second that holds both).
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Whole-second stamps bracket both opens; equal values prove they shared one second and so
        // one file name.
        const std::time_t before = std::time(nullptr);
        OpenRunLog();
        LogText("first run");
        // The second open of the same name replaces the first file's content, so only "second run"
        // remains.
        OpenRunLog();
        LogText("second run");
        const std::time_t after = std::time(nullptr);
        CloseRunLog();
        if (before == after) {
            EXPECT_EQ(log.LogFiles().size(), 1u);
            EXPECT_EQ(log.Texts(), std::vector<std::string>{"second run"});
            return;
        }
        // Clearing the files lets the next attempt count from zero.
        for (const auto& file : log.LogFiles())
            std::filesystem::remove(file);
    }
    FAIL() << "no attempt fell within one second";
}
