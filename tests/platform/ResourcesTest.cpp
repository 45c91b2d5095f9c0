/*
 * Checks the resource registry: static registration by type with a name or a number, exact lookup,
 * and registration and removal at run time.
 */
#include "platform/Resources.h"

#include <gtest/gtest.h>

namespace {

const std::uint8_t kHex[] = {':', '0', '0'};
TESSARY_RESOURCE(test_hex, "TESTHEX", "TESTHEXNAME", kHex, sizeof kHex);
const std::uint8_t kBitmap[] = {'B', 'M', 0, 1};
TESSARY_RESOURCE_ID(test_bitmap, "TESTBITMAP", 4242, kBitmap, sizeof kBitmap);

TEST(Resources, StaticRegistrationsAreFoundByTypeAndName)
{
    auto hex = platform::FindResource("TESTHEX", "TESTHEXNAME");
    ASSERT_EQ(hex.size(), sizeof kHex);
    EXPECT_EQ(hex.data(), kHex); // in place, not copied
    auto bitmap = platform::FindResource("TESTBITMAP", 4242);
    ASSERT_EQ(bitmap.size(), sizeof kBitmap);
    // A numeric ID is also found by the name made of # followed by the number.
    EXPECT_EQ(platform::FindResource("TESTBITMAP", "#4242").data(), kBitmap);
}

TEST(Resources, LookupsAreExact)
{
    // Names compare case-sensitively, and a null type finds nothing.
    EXPECT_TRUE(platform::FindResource("TESTHEX", "testhexname").empty());
    EXPECT_TRUE(platform::FindResource("TESTBITMAP", "TESTHEXNAME").empty());
    EXPECT_TRUE(platform::FindResource("TESTBITMAP", 4243).empty());
    EXPECT_TRUE(platform::FindResource(nullptr, "x").empty());
}

TEST(Resources, ALaterRegistrationReplacesAndUnregisterRemoves)
{
    const std::uint8_t other[] = {1, 2, 3, 4, 5};
    platform::RegisterResource("TESTTMP", "NAME", other);
    EXPECT_EQ(platform::FindResource("TESTTMP", "NAME").size(), 5u);
    // Registering the same type and name again replaces the earlier span; here it keeps only the
    // first two bytes.
    platform::RegisterResource("TESTTMP", "NAME", std::span<const std::uint8_t>(other, 2));
    EXPECT_EQ(platform::FindResource("TESTTMP", "NAME").size(), 2u);
    platform::UnregisterResource("TESTTMP", "NAME");
    EXPECT_TRUE(platform::FindResource("TESTTMP", "NAME").empty());
}

} // namespace
