// The library's dynamic symbol table holds exactly the C names of its interface, and a
// C program builds against the header and runs.
#include "TestSupport.h"

#include <array>
#include <cstdio>
#include <set>
#include <sys/wait.h>

using namespace trelinktest;

namespace {

// Runs a shell command through popen and returns everything it printed on standard output, read in
// pieces of up to 512 bytes. If the pipe cannot be opened it returns an empty string, and the
// command's exit status is discarded.
std::string RunCapture(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr)
        out += chunk.data();
    ::pclose(pipe);
    return out;
}

// The full set of names the library must export. The test compares whole sets, so both a missing
// name and an extra name fail.
const std::set<std::string> kInterface = {
    "Com_Open", "Com_Close", "Com_Write", "Com_Read", "Com_PurgeRead", "Com_SetReadTimeout",
    "Com_SetDtr", "Com_SetRts", "Com_GetCts", "Com_GetDsr", "Com_GetRi", "Com_GetDcd", "DPL_log",
    "Dpl_Open", "Dpl_Close", "Dpl_IsOpen", "Dpl_GetStats",
    "Dpl_DlogSendMsg", "Dpl_DlogPollMsg", "Dpl_DlogSetAckResponse", "Dpl_DlogRegisterCallback",
    "Dpl_TpiSendMsg", "Dpl_TpiPollMsg", "Dpl_TpiSetAckResponse", "Dpl_TpiRegisterCallback",
    "Dpl_DatafaxSendMsg", "Dpl_DatafaxSetAckResponse", "Dpl_DatafaxRegisterCallback",
    "Dpl_UpgradeSendMsg", "Dpl_UpgradePollMsg", "Dpl_UpgradeSetAckResponse", "Dpl_UpgradeRegisterCallback",
    "Dpl_TrxctrlSendMsg", "Dpl_TrxctrlSetAckResponse", "Dpl_TrxctrlRegisterCallback",
    "Dpl_StdioSendMsg", "Dpl_StdioSetAckResponse", "Dpl_StdioRegisterCallback",
    "Dpl_IpSendMsg", "Dpl_IpPollMsg", "Dpl_IpSetAckResponse", "Dpl_IpRegisterCallback",
    "Trelink_GetVer",
};

TEST(TrelinkExports, dynamic_symbols_are_exactly_the_interface)
{
    // Defined dynamic symbols: "<value> <type> <name>"; sanitizer builds add their own.
    const std::string table = RunCapture(std::string(TRELINK_NM) + " -D --defined-only " TRELINK_LIBRARY);
    // Empty output means nm did not run or listed nothing, so the per-symbol checks below would
    // prove nothing.
    ASSERT_FALSE(table.empty());
    std::set<std::string> exported;
    std::istringstream lines(table);
    std::string value, type, name;
    // Each defined symbol line yields a value, a type and a name. The loop ends at the first line
    // that lacks any of the three.
    while (lines >> value >> type >> name) {
        EXPECT_EQ(type, "T") << name; // functions only, no data, no weak template code
        exported.insert(name);
    }
    EXPECT_EQ(exported, kInterface);
}

TEST(TrelinkExports, names_carry_no_decoration)
{
    const std::string table = RunCapture(std::string(TRELINK_NM) + " -D --defined-only " TRELINK_LIBRARY);
    // Mangled C++ names begin with "_Z", so finding none in the table shows no name was exported
    // in mangled form.
    EXPECT_EQ(table.find("_Z"), std::string::npos);
}

TEST(TrelinkExports, c_program_uses_the_header_and_a_new_run_starts_a_new_trace_file)
{
    CPrivateDir dir;
    { std::ofstream("dplrs232.log") << "left by an earlier run\n"; }
    const int status = std::system(TRELINK_C_PROGRAM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string trace = ReadFile("dplrs232.log");
    EXPECT_EQ(trace.find("earlier run"), std::string::npos);
    // rfind from position 0 can match only at the very start, so the trace must open with the call
    // made by check 3 of the C program.
    EXPECT_EQ(trace.rfind("Rs232Open(0, 115200)\n", 0), 0u) << trace; // its first line
    EXPECT_NE(trace.find("from C 17\n"), std::string::npos);
}

} // namespace
