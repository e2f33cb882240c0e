/*
 * Checks Z85 conversion in both directions, its rejection of malformed input, and the form of
 * generated invoke keys.
 */
#include <gtest/gtest.h>

#include "bridge/protocol/invoke_key.hpp"
#include "bridge/support/z85.hpp"

namespace halvenor {
namespace {

TEST(Z85, MatchesThePublishedTestVector) {
    const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85::encode(bytes), "HelloWorld");
    EXPECT_EQ(z85::decode("HelloWorld"), bytes);
    // Z85 input must be a multiple of four bytes.
    EXPECT_FALSE(z85::encode(std::vector<std::uint8_t>{1, 2, 3}));
    // Ten characters is a valid length; the space is outside the alphabet.
    EXPECT_FALSE(z85::decode("Hello Worl"));
    EXPECT_FALSE(z85::decode("#####"));  // above 2^32 - 1
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
    const auto first = bridge::make_invoke_key();
    const auto second = bridge::make_invoke_key();
    // A fatal check, because dereferencing an empty optional below would be undefined.
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->size(), 20u);
    EXPECT_TRUE(z85::decode(*first).has_value());
    EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace halvenor
