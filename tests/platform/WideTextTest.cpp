/*
 * Checks that Narrow writes UTF-8, including a character outside the basic plane, and that Widen
 * reverses it. It also checks that Widen keeps each byte of a bad sequence as its own character.
 */
#include "platform/WideText.h"

#include <gtest/gtest.h>

namespace {

TEST(WideText, RoundTripsUnicode)
{
    const std::wstring text = L"Gr\u00fc\u00dfe \u20ac \U0001F4F1 ok";
    EXPECT_EQ(platform::Narrow(text), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x93\xb1 ok");
    EXPECT_EQ(platform::Widen(platform::Narrow(text)), text);
}

TEST(WideText, TakesInvalidBytesAsLatin1)
{
    EXPECT_EQ(platform::Widen("a\xff" "b"), L"a\u00ff" L"b");
    EXPECT_EQ(platform::Widen("\xc3"), L"\u00c3");           // cut short
    EXPECT_EQ(platform::Widen("\xc0\x80"), L"\u00c0\u0080"); // overlong
}

} // namespace
