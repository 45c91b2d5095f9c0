/*
 * Checks that stored arguments come back as one wide string joined by blanks, with the program
 * path quoted only when it holds a blank.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, JoinsArgumentsAndQuotesAProgramPathWithBlanks)
{
    const char* plain[] = {"/opt/tool/ZarnUpgradeTool", "-u:k", "--yes"};
    platform::SetCommandLine(3, plain);
    EXPECT_EQ(platform::GetCommandLine(), L"/opt/tool/ZarnUpgradeTool -u:k --yes");

    const char* spaced[] = {"/opt/my tool/ZarnUpgradeTool", "-u:tr"};
    platform::SetCommandLine(2, spaced);
    EXPECT_EQ(platform::GetCommandLine(), L"\"/opt/my tool/ZarnUpgradeTool\" -u:tr");
}

} // namespace
