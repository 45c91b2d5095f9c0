// The program itself, run as a separate process in a private directory.
#include "ControllerFixture.h"

#include <cstdio>
#include <sys/wait.h>

namespace {

using namespace testing_support;

// Result of one run of the program. `status` stays -1 when popen fails or the process did not end
// with a normal exit. `out` holds standard output only, because the command sends standard error
// to /dev/null.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the program in the current directory with `arguments`, its run log under the private
// directory, and a time limit so that a hang fails instead of blocking the suite.
ToolRun RunTool(const std::string& arguments, const std::string& environment = "")
{
    // popen hands this string to the shell. Assignments in `environment` reach the program through
    // `env`, ahead of `timeout`. The tool path is single-quoted so that blanks in it survive.
    // `arguments` is not quoted, so the shell splits it on blanks.
    const std::string command = "env " + environment + " timeout 120 '" + std::string(TESSARY_TOOL_PATH) + "' " +
                                arguments + " 2>/dev/null";
    ToolRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t got;
    // Reads until end of file, which comes once the process closes its output. Appending by byte
    // count keeps any NUL bytes in `out`.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, got);
    const int raw = ::pclose(pipe);
    // A run stopped by `timeout` still ends through a normal exit of `timeout` itself, so it shows
    // up as that exit code rather than -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// The leading newline lets the first line match, and the trailing one makes the match a whole
// line. For example, "exit: 3" is found in "a\nexit: 3\n" but not in "exit: 30\n". A last line
// that has no newline never matches.
bool HasLine(const std::string& out, const std::string& line)
{
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// A fresh private directory has no compatibility file, so start-up fails with status 3. The run
// log is still written: first the command line, then the version lines in that order.
TEST(Program, WithoutCompatibilityFileLogsStartUpAndExitsWithThree)
{
    PrivateDirectory dir;
    const ToolRun run = RunTool("--ui=batch");
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(HasLine(run.out, "info: Failed to initialise upgrade tool, compatibility file missing or corrupt."))
        << run.out;
    EXPECT_TRUE(HasLine(run.out, "exit: 3"));
    EXPECT_TRUE(dir.RunLogHasInOrder({"Product version:", "1, 0, 0, 6313M", "This tool incorporates:",
                                      "Combined ver RU17002", "App ver 9999_3", "Loader ver FFFE", "Atmega ver 9580",
                                      "ZarnA Trx ver DB17001"}));
    const auto lines = dir.RunLogLines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 returns 0 only when the line begins with "Started as ".
    EXPECT_EQ(lines.front().rfind("Started as ", 0), 0u);
    EXPECT_NE(lines.front().find("--ui=batch"), std::string::npos);
}

TEST(Program, WithTheShippedCompatibilityFileBeginsSearching)
{
    PrivateDirectory dir;
    // Uses the file from the source tree when it exists, otherwise the fixture's
    // kCompatibilityFile, so the test also runs without the resources folder.
    const fs::path shipped = fs::path(TESSARY_SOURCE_DIR) / "resources" / "CompatibilityFile.txt";
    if (fs::exists(shipped))
        fs::copy_file(shipped, dir.Path() / "CompatibilityFile.txt");
    else
        dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    // An empty simulator directory: nothing is plugged in, and the real USB bus is left alone.
    fs::create_directory(dir.Path() / "nosim");
    const ToolRun run = RunTool("--ui=batch", "TESSARY_SIM='" + (dir.Path() / "nosim").string() + "'");
    EXPECT_TRUE(HasLine(run.out, "state: 2")) << run.out;
    EXPECT_TRUE(HasLine(run.out, "heading: Searching for handset...")) << run.out;
    EXPECT_TRUE(dir.RunLogHasInOrder({"Enumerating handsets", "Finished!"}));
    // With nothing found the run ends by itself.
    EXPECT_TRUE(run.status == 2 || run.status == 3) << run.status << "\n" << run.out;
}

TEST(Program, PrintsItsVersion)
{
    const ToolRun run = RunTool("--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1, 0, 0, 6313M\n");
}

TEST(Program, HelpListsTheExitStatuses)
{
    const ToolRun run = RunTool("--help");
    EXPECT_EQ(run.status, 0);
    // Each text is searched anywhere in the help output, so order and layout are not checked.
    for (const char* text : {"--ui=", "--yes", "--json", "--simulate", "-u:", "Exit status:", "  4  upgrade failed"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

TEST(Program, AnUnknownOptionIsAUsageError)
{
    PrivateDirectory dir;
    // A bad option name and a bad value of --ui both give exit status 1.
    EXPECT_EQ(RunTool("--frobnicate").status, 1);
    EXPECT_EQ(RunTool("--ui=plasma").status, 1);
    EXPECT_TRUE(dir.RunLogLines().empty()); // nothing ran
}

} // namespace

namespace {

// Whole runs against a private simulator: the scenario decides the handset, the program
// decides everything else.
struct SimulatedCase {
    // Passed to the program as the value of --simulate=.
    const char* scenario;
    bool yes;
    // Expected exit status. The printed "exit: N" line must show the same number.
    int status;
    const char* line; // a line the run must print
};

// Lets googletest name a case as, for example, "phone-keys --yes" in its output, instead of
// dumping the struct's raw bytes.
void PrintTo(const SimulatedCase& c, std::ostream* os)
{
    *os << c.scenario << (c.yes ? " --yes" : "");
}

class SimulatedRun : public ::testing::TestWithParam<SimulatedCase> {};

TEST_P(SimulatedRun, EndsWithTheStatusOfItsEndState)
{
    const SimulatedCase& c = GetParam();
    PrivateDirectory dir;
    // Unlike the test above, this one has no fallback: fs::copy_file throws if the shipped file is
    // missing.
    fs::copy_file(fs::path(TESSARY_SOURCE_DIR) / "resources" / "CompatibilityFile.txt",
                  dir.Path() / "CompatibilityFile.txt");
    const ToolRun run =
        RunTool(std::string("--ui=batch --simulate=") + c.scenario + (c.yes ? " --yes" : ""), "TESSARY_TIME_WARP=50");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_TRUE(HasLine(run.out, c.line)) << run.out;
    EXPECT_TRUE(HasLine(run.out, "exit: " + std::to_string(c.status))) << run.out;
}

// The same "phone-keys" scenario ends with 0 under --yes but with 5 without it, after printing
// "Ready to upgrade".
INSTANTIATE_TEST_SUITE_P(
    Scenarios, SimulatedRun,
    ::testing::Values(
        SimulatedCase{"phone-keys", true, 0, "message (information): Upgrade completed successfully.  Application will "
                                             "exit. -> ok"},
        SimulatedCase{"phone-keys", false, 5, "info: Ready to upgrade"},
        SimulatedCase{"phone-current", false, 0, "info: This handset is up-to-date"},
        SimulatedCase{"none", true, 2, "heading: No Handset found"},
        SimulatedCase{"low-battery", true, 3, "info: Battery too low - please connect charger and restart upgrade tool"},
        SimulatedCase{"ptt", true, 3,
                      "info: Cannot upgrade handset in PTT Mode - please switch to Phone Mode and restart upgrade "
                      "tool."}));

} // namespace
