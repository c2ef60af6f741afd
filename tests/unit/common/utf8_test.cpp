#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Prefix, CutsAtTheLimitButNeverInsideACharacter) {
    // "é" is C3 A9, "€" E2 82 AC, "😀" F0 9F 98 80.
    const struct {
        std::string text;
        std::size_t max_bytes;
        std::string prefix;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcdef", 4, "abcd"},
        {"a\xC3\xA9"
         "b",
         3, "a\xC3\xA9"},  // a character that ends at the limit is kept
        {"a\xC3\xA9"
         "b",
         2, "a"},
        {"x\xE2\x82\xAC", 3, "x"},
        {"x\xE2\x82\xAC"
         "y",
         4, "x\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80", 3, ""},
        {"\xC3\xA9", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(base::utf8_prefix(c.text, c.max_bytes), c.prefix) << c.max_bytes;
}

}  // namespace
