/*
 * Checks CCompatibilityMatrix. Load parses a file of bracketed group headers with member version
 * lines under them, then a [Matrix] section of four-column rows, and returns 1 when the file is
 * valid and 0 otherwise. Lookup maps a handset's four version strings to group ids and tries the
 * rows in file order. It returns the first matching row's result and copies that row's option into
 * the handset's m_szDfuOption. Each test writes its file under the ScopedRunLog directory and
 * reads the log's texts to check what Load and Lookup recorded.
 */
#include "compat/CompatibilityMatrix.h"
#include "discovery/Handset.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::ScopedRunLog;

namespace {

// A fixture file in the test's private folder.
std::string WriteFixture(const std::filesystem::path& dir, const std::string& text)
{
    // Every call writes the same file name, so cases in one test overwrite each other's file.
    const auto path = dir / "CompatibilityFile.txt";
    // Binary mode passes \r\n and NUL bytes through unchanged. The temporary stream is closed at
    // the end of the statement, so the file is complete before Load opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

std::unique_ptr<CHandset> MakeHandset(const char* appHw, const char* appFw, const char* trxHw, const char* trxFw)
{
    // Only the four version strings vary. Note that the constructor takes them in a different
    // order than this helper's parameters: appFw, trxFw, appHw, trxHw.
    return std::make_unique<CHandset>(HANDSET_TYPE_CURRENT, 4, "USB\\X", MODE_PHONE, "RU1", appFw, "9580", trxFw,
                                      "FFFE", appHw, trxHw, 3, 0);
}

// One group with one member per category, the least a valid file needs, as the "a category without
// a group" case shows.
const char kFourGroups[] = "[AppHW]\nH1\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n";

struct LookupCase {
    const char* appHw;
    const char* appFw;
    const char* trxHw;
    const char* trxFw;
    int result;
    // Expected contents of m_szDfuOption after Lookup, or "" when the matching row has no option
    // or no row matches.
    const char* option; // what the handset carries afterwards
};

struct FileCase {
    const char* name;
    std::string text;
    // Expected return of Load, 1 or 0.
    int valid;
    std::vector<LookupCase> lookups;
};

} // namespace

class CompatibilityFile : public ::testing::Test {
protected:
    ScopedRunLog log;
};

TEST_F(CompatibilityFile, accepted_files_give_the_first_matching_row)
{
    // Worked example: with the row "[AppHW][*][*][*]:OK:abc", app hardware "H1" belongs to group
    // AppHW, so the result is OK with option "abc". "H2" belongs to no group, so no row matches:
    // the result is UNKNOWN and the option stays empty. The result word is case-sensitive: "ok"
    // gives UNKNOWN, while "OK trailing words" gives OK. The length cases accept a 51-character
    // group name and an 11-character option.
    const std::vector<FileCase> cases = {
        {"one group each and a wildcard row accept every handset", std::string(kFourGroups) + "[Matrix]\n[*][*][*][*]:OK\n", 1,
         {{"H1", "F1", "T1", "X1", COMPAT_OK, ""}, {"other", "", "x", "y", COMPAT_OK, ""}}},
        {"option after the result word goes to the handset", std::string(kFourGroups) + "[Matrix]\n[AppHW][*][*][*]:OK:abc\n", 1,
         {{"H1", "?", "?", "?", COMPAT_OK, "abc"}, {"H2", "?", "?", "?", COMPAT_UNKNOWN, ""}}},
        {"token starting with a colon is not split", std::string(kFourGroups) + "[Matrix]\n[*][*][*][*]::abc\n", 1,
         {{"H1", "F1", "T1", "X1", COMPAT_UNKNOWN, ""}}},
        {"token with an empty option", std::string(kFourGroups) + "[Matrix]\n[*][*][*][*]:HW_TOO_NEW:\n", 1,
         {{"H1", "F1", "T1", "X1", COMPAT_HW_TOO_NEW, ""}}},
        {"result words", std::string(kFourGroups) + "[AppHW_b]\nH2\n[AppHW_c]\nH3\n[AppHW_d]\nH4\n[Matrix]\n"
                                                    "[AppHW][*][*][*]:HW_TOO_OLD\n[AppHW_b][*][*][*]:UNKNOWN\n"
                                                    "[AppHW_c][*][*][*]:ok\n[AppHW_d][*][*][*]:OK trailing words\n",
         1,
         {{"H1", "", "", "", COMPAT_HW_TOO_OLD, ""},
          {"H2", "", "", "", COMPAT_UNKNOWN, ""},
          {"H3", "", "", "", COMPAT_UNKNOWN, ""},
          {"H4", "", "", "", COMPAT_OK, ""}}},
        {"member text ends at a comment, blank or tab",
         "[AppHW]\n1234 # a comment\n5678\told\n90#x\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[AppHW][*][*][*]:OK\n", 1,
         {{"1234", "", "", "", COMPAT_OK, ""},
          {"5678", "", "", "", COMPAT_OK, ""},
          {"90", "", "", "", COMPAT_OK, ""},
          {"1234 # a comment", "", "", "", COMPAT_UNKNOWN, ""}}},
        {"comment and indented lines are skipped in the group part",
         "# header comment\n[AppHW]\n# H9\n H8\n\tH7\nH1\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[AppHW][*][*][*]:OK\n", 1,
         {{"H1", "", "", "", COMPAT_OK, ""}, {"H9", "", "", "", COMPAT_UNKNOWN, ""}, {"H8", "", "", "", COMPAT_UNKNOWN, ""}}},
        {"each header opens its own group of its category",
         "[AppHWx]\nA\n[AppHWy]\nB\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[AppHWx][*][*][*]:OK\n", 1,
         {{"A", "", "", "", COMPAT_OK, ""}, {"B", "", "", "", COMPAT_UNKNOWN, ""}}},
        {"rows are tried in file order",
         std::string(kFourGroups) + "[Matrix]\n[*][*][*][*]:HW_TOO_OLD\n[AppHW][AppFW][TrxHW][TrxFW]:OK\n", 1,
         {{"H1", "F1", "T1", "X1", COMPAT_HW_TOO_OLD, ""}}},
        {"all four columns must match",
         std::string(kFourGroups) + "[Matrix]\n[AppHW][AppFW][TrxHW][TrxFW]:OK\n", 1,
         {{"H1", "F1", "T1", "X1", COMPAT_OK, ""},
          {"H1", "F1", "T1", "X2", COMPAT_UNKNOWN, ""},
          {"H1", "F2", "T1", "X1", COMPAT_UNKNOWN, ""},
          {"H1", "F1", "T2", "X1", COMPAT_UNKNOWN, ""}}},
        {"windows line ends, blank lines and a blank after the colon",
         "[AppHW]\r\nH1\r\n\r\n[AppFW]\r\nF1\r\n[TrxHW]\r\nT1\r\n[TrxFW]\r\nX1\r\n\r\n[Matrix]\r\n\r\n[AppHW][*][*][*]: OK:opt\r\n", 1,
         {{"H1", "", "", "", COMPAT_OK, "opt"}}},
        {"invalid header is discarded, a later valid one works",
         "[Bogus]\n[AppHW]\nH1\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[AppHW][*][*][*]:OK\n", 1,
         {{"H1", "", "", "", COMPAT_OK, ""}}},
        {"rest of a header line after the name is ignored",
         "[AppHW] old boards]\nH1\n[AppFW]x\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix] rows follow\n[AppHW][*][*][*]:OK\n", 1,
         {{"H1", "", "", "", COMPAT_OK, ""}}},
        {"longest group name and option that fit",
         "[AppHW" + std::string(46, 'n') + "]\nH1\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[AppHW" +
             std::string(46, 'n') + "][*][*][*]:OK:" + std::string(11, 'o') + "\n",
         1, {{"H1", "", "", "", COMPAT_OK, "ooooooooooo"}}},
    };
    // ASSERT_EQ returns from the whole test, so the first case whose Load result is wrong stops
    // the remaining cases.
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh matrix for each case keeps groups and rows from carrying over between files.
        CCompatibilityMatrix matrix;
        ASSERT_EQ(matrix.Load(WriteFixture(log.Dir(), c.text).c_str()), c.valid);
        for (const LookupCase& l : c.lookups) {
            SCOPED_TRACE(std::string(l.appHw) + "/" + l.appFw + "/" + l.trxHw + "/" + l.trxFw);
            // A new handset for each lookup, because Lookup writes the option into it and a reused
            // handset would keep the previous option.
            auto handset = MakeHandset(l.appHw, l.appFw, l.trxHw, l.trxFw);
            EXPECT_EQ(matrix.Lookup(handset.get()), l.result);
            EXPECT_STREQ(handset->m_szDfuOption, l.option);
        }
    }
}

TEST_F(CompatibilityFile, malformed_files_are_refused)
{
    const std::string groups(kFourGroups);
    // The blank-before-a-row and comment-in-the-matrix cases fail here, although the group part
    // skips such lines.
    const std::vector<FileCase> cases = {
        {"member before the first header", "H0\n" + groups + "[Matrix]\n[*][*][*][*]:OK\n", 0, {}},
        {"member after an invalid header", "[AppHW]\nH1\n[Other]\nZ\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[*][*][*][*]:OK\n", 0, {}},
        {"header without a closing bracket", "[AppHW\nH1\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[*][*][*][*]:OK\n", 0, {}},
        {"group name of 52 characters", "[AppHW" + std::string(47, 'n') + "]\nH1\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[*][*][*][*]:OK\n", 0, {}},
        {"option of 12 characters", groups + "[Matrix]\n[*][*][*][*]:OK:" + std::string(12, 'o') + "\n", 0, {}},
        {"row with three groups", groups + "[Matrix]\n[*][*][*]:OK\n", 0, {}},
        {"row with an empty group name", groups + "[Matrix]\n[*][][*][*]:OK\n", 0, {}},
        {"row without a colon", groups + "[Matrix]\n[*][*][*][*]OK\n", 0, {}},
        {"row without a result", groups + "[Matrix]\n[*][*][*][*]:\n", 0, {}},
        {"row with a blank before it", groups + "[Matrix]\n [*][*][*][*]:OK\n", 0, {}},
        {"comment in the matrix", groups + "[Matrix]\n[*][*][*][*]:OK\n# no comments here\n", 0, {}},
        {"row naming an unknown group", groups + "[Matrix]\n[AppHW][Nope][*][*]:OK\n", 0, {}},
        {"row naming a group of another category", groups + "[Matrix]\n[AppFW][*][*][*]:OK\n", 0, {}},
        {"group names are case-sensitive", groups + "[Matrix]\n[apphw][*][*][*]:OK\n", 0, {}},
        {"no matrix line", groups, 0, {}},
        {"empty matrix", groups + "[Matrix]\n\n", 0, {}},
        {"a category without a group", "[AppHW]\nH1\n[AppFW]\nF1\n[TrxHW]\nT1\n[Matrix]\n[*][*][*][*]:OK\n", 0, {}},
        {"empty file", "", 0, {}},
        {"line longer than the format allows", groups + "[Matrix]\n[*][*][*][*]:OK" + std::string(500, ' ') + "\n", 0, {}},
        {"binary junk", std::string("\x00\xff[\x01]\n\x7f", 7), 0, {}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCompatibilityMatrix matrix;
        // Compared with 0 directly. The cases carry no lookups, since every file here must be
        // refused.
        EXPECT_EQ(matrix.Load(WriteFixture(log.Dir(), c.text).c_str()), 0);
    }
}

TEST_F(CompatibilityFile, missing_file_is_invalid)
{
    CCompatibilityMatrix matrix;
    EXPECT_EQ(matrix.Load((log.Dir() / "nothing-here.txt").c_str()), 0);
    auto handset = MakeHandset("H1", "F1", "T1", "X1");
    // After a failed load, Lookup still answers, with COMPAT_UNKNOWN.
    EXPECT_EQ(matrix.Lookup(handset.get()), COMPAT_UNKNOWN);
}

TEST_F(CompatibilityFile, load_reads_the_file_of_the_current_directory)
{
    const auto cwd = std::filesystem::current_path();
    // Load with no argument reads CompatibilityFile.txt from the current directory, which is the
    // name WriteFixture uses. Both results are stored, and the directory is restored before any
    // check runs.
    std::filesystem::current_path(log.Dir());
    CCompatibilityMatrix matrix;
    const int missing = matrix.Load();
    WriteFixture(log.Dir(), std::string(kFourGroups) + "[Matrix]\n[*][*][*][*]:OK\n");
    // The same matrix object is loaded a second time and now reports the file as valid.
    const int present = matrix.Load();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(present, 1);
}

TEST_F(CompatibilityFile, load_writes_groups_and_rows_to_the_run_log_also_when_invalid)
{
    CCompatibilityMatrix matrix;
    // The invalid header uses up an id; the row naming "Missing" ends the reading.
    ASSERT_EQ(matrix.Load(WriteFixture(log.Dir(), "[AppHW]\nH1\n[Wrong]\n[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n"
                                                  "[Matrix]\n[AppHW][*][TrxHW][*]:OK:xy\n[*][*][*][*]:HW_TOO_OLD\n"
                                                  "[Missing][*][*][*]:OK\n[*][*][*][*]:OK\n")
                              .c_str()),
              0);
    // [Wrong] is not added as a group, so the AppHW category holds only one.
    ASSERT_EQ(matrix.m_AppHwGroups.size(), 1u);
    const int first = matrix.m_AppHwGroups[0]->m_nId;
    EXPECT_EQ(matrix.m_AppFwGroups[0]->m_nId, first + 2);
    EXPECT_EQ(matrix.m_TrxHwGroups[0]->m_nId, first + 3);
    EXPECT_EQ(matrix.m_TrxFwGroups[0]->m_nId, first + 4);
    const auto id = [&](int offset) { return std::to_string(first + offset); };
    // The group list and the matrix rows are logged even though Load returns 0. "*" columns appear
    // as 999. The log shows 0 for OK and 1 for HW_TOO_OLD, with the option in parentheses. Neither
    // the row naming Missing nor any row after it appears.
    const std::vector<std::string> expected = {
        "Invalid group name Wrong",
        "Compatibility file processed, groups:",
        id(0) + ": AppHW",
        id(2) + ": AppFW",
        id(3) + ": TrxHW",
        id(4) + ": TrxFW",
        "Matrix:",
        id(0) + ", 999, " + id(3) + ", 999: 0 (xy)",
        "999, 999, 999, 999: 1 ()",
        "End",
    };
    EXPECT_EQ(log.Texts(), expected);
}

TEST_F(CompatibilityFile, lookup_logs_the_groups_and_the_result)
{
    CCompatibilityMatrix matrix;
    // The only fixed column is AppHW, so the row matches even though app firmware "nothing" is in
    // no group.
    ASSERT_EQ(matrix.Load(WriteFixture(log.Dir(), std::string(kFourGroups) + "[Matrix]\n[AppHW][*][*][*]:HW_TOO_NEW\n").c_str()), 1);
    const int first = matrix.m_AppHwGroups[0]->m_nId;
    auto handset = MakeHandset("H1", "nothing", "T1", "X1");
    const std::size_t before = log.Texts().size();
    EXPECT_EQ(matrix.Lookup(handset.get()), COMPAT_HW_TOO_NEW);
    const auto texts = log.Texts();
    // Each lookup adds exactly three log texts. The app firmware that matched no group is logged
    // as 1000, and the groups line ends with a newline.
    ASSERT_EQ(texts.size(), before + 3);
    EXPECT_EQ(texts[before], "Compatibility result:");
    EXPECT_EQ(texts[before + 1], "Groups: " + std::to_string(first) + ", 1000, " + std::to_string(first + 2) + ", " +
                                     std::to_string(first + 3) + "\n");
    EXPECT_EQ(texts[before + 2], "Result: 2");
}

TEST_F(CompatibilityFile, group_searches)
{
    CCompatibilityMatrix matrix;
    // The second [AppHW_a] header opens a third group instead of extending the first one.
    ASSERT_EQ(matrix.Load(WriteFixture(log.Dir(), "[AppHW_a]\nV1\nV2\n[AppHW_b]\nV2\nV3\n[AppHW_a]\nV4\n[AppFW]\nF\n[TrxHW]\nT\n"
                                                  "[TrxFW]\nX\n[Matrix]\n[*][*][*][*]:OK\n")
                              .c_str()),
              1);
    const auto& groups = matrix.m_AppHwGroups;
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(CCompatibilityMatrix::GroupIdByName(groups, "*"), kCompatAnyGroup);
    // GroupIdByName returns the first group with that name, compared case-sensitively.
    EXPECT_EQ(CCompatibilityMatrix::GroupIdByName(groups, "AppHW_a"), groups[0]->m_nId);
    EXPECT_EQ(CCompatibilityMatrix::GroupIdByName(groups, "AppHW_b"), groups[1]->m_nId);
    EXPECT_EQ(CCompatibilityMatrix::GroupIdByName(groups, "AppHW_A"), kCompatNoGroup);
    // "V2" is a member of both AppHW_a and AppHW_b, and the first group in file order wins.
    EXPECT_EQ(CCompatibilityMatrix::GroupIdForVersion(groups, "V2"), groups[0]->m_nId);
    EXPECT_EQ(CCompatibilityMatrix::GroupIdForVersion(groups, "V3"), groups[1]->m_nId);
    EXPECT_EQ(CCompatibilityMatrix::GroupIdForVersion(groups, "V4"), groups[2]->m_nId);
    EXPECT_EQ(CCompatibilityMatrix::GroupIdForVersion(groups, "v1"), kCompatNoGroup);
    // An empty version string matches no group.
    EXPECT_EQ(CCompatibilityMatrix::GroupIdForVersion(groups, ""), kCompatNoGroup);
}
