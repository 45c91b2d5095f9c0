// The program on this machine with no simulator: the scan finds no handset and a batch run
// ends with the "no handset" status.
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Checks each USB device's idVendor file for "7a3c" (sysfs writes it in lower case); a missing
// directory sets ec, the loop is empty, and the result is false.
bool HandsetPluggedIntoThisMachine()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
        std::ifstream vid(entry.path() / "idVendor");
        std::string text;
        if (std::getline(vid, text) && text == "7a3c")
            return true;
    }
    return false;
}

// Runs the real program in batch mode with TESSARY_SIM removed from its environment, expecting
// exit status 2 and a "No Handset found" report.
TEST(ProgramWithoutSimulator, scan_finds_no_handset_and_batch_run_exits_with_two)
{
    if (HandsetPluggedIntoThisMachine())
        GTEST_SKIP() << "a Tessary handset is plugged into this machine";
    // The program runs inside a fresh directory with its compatibility file copied in, and
    // XDG_DATA_HOME points into that directory.
    const std::filesystem::path dir = testing_support::MakeTempDir("nohandset");
    std::filesystem::copy_file(TESSARY_COMPAT_FILE, dir / "CompatibilityFile.txt");
    const std::string command = "cd '" + dir.string() + "' && env -u TESSARY_SIM XDG_DATA_HOME='" + dir.string() +
                                "/xdg' '" + TESSARY_PROGRAM + "' --ui=batch > out.txt 2>&1";
    const int status = std::system(command.c_str());
    // WEXITSTATUS is only meaningful after a normal exit, so that is asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream out(dir / "out.txt");
    std::stringstream text;
    text << out.rdbuf();
    // On failure the whole captured output is printed for diagnosis.
    EXPECT_NE(text.str().find("state: 11"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("No Handset found"), std::string::npos);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
