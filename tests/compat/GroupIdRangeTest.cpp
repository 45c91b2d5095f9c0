// Group ids come from one counter for the whole process, so this case has a process of its
// own: after it, no group can be made any more.
#include "compat/CompatibilityMatrix.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using testing_support::ScopedRunLog;

TEST(CompatibilityGroupIds, too_many_groups_for_the_id_range_are_refused)
{
    ScopedRunLog log;
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "[AppHW" + std::to_string(i) + "]\nH" + std::to_string(i) + "\n";
    text += "[AppFW]\nF1\n[TrxHW]\nT1\n[TrxFW]\nX1\n[Matrix]\n[*][*][*][*]:OK\n";
    const auto path = log.Dir() / "CompatibilityFile.txt";
    std::ofstream(path, std::ios::binary) << text;
    CCompatibilityMatrix matrix;
    EXPECT_EQ(matrix.Load(path.c_str()), 0);
    EXPECT_EQ(matrix.m_AppHwGroups.size(), 998u);
    for (const auto& group : matrix.m_AppHwGroups)
        EXPECT_LT(group->m_nId, kCompatAnyGroup);
}
