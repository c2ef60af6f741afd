#include "base/visible_text.hpp"

#include <gtest/gtest.h>

namespace {

using base::LineBreaks;
using base::visible_text;

TEST(VisibleText, ControlBytesBecomeEscapesAndTheRestStays) {
    struct Case {
        std::string in;
        LineBreaks breaks;
        std::string out;
    };
    const Case cases[] = {
        {"1001", LineBreaks::escape, "1001"},
        {"\x1b[2J", LineBreaks::escape, "\\x1b[2J"},
        {std::string("Ann\0Lee", 7), LineBreaks::escape, "Ann\\x00Lee"},
        {"a\x7f"
         "b\tc",
         LineBreaks::escape, "a\\x7fb\\x09c"},
        {"Jos\xc3\xa9", LineBreaks::escape, "Jos\xc3\xa9"},  // UTF-8 is kept
        {"one\ntwo", LineBreaks::escape, "one\\x0atwo"},
        {"one\ntwo\r\nthree\rfour\r", LineBreaks::keep, "one\ntwo\r\nthree\\x0dfour\\x0d"},
    };
    for (const auto& c : cases) EXPECT_EQ(visible_text(c.in, c.breaks), c.out) << c.out;
}

}  // namespace
