#include "base/visible_text.hpp"

#include <gtest/gtest.h>

namespace {

using base::LineBreaks;
using base::visible_text;

TEST(VisibleText, ControlCharactersBecomeEscapesAndTheRestStays) {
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
        {"one\ntwo", LineBreaks::escape, "one\\x0atwo"},
        // C1 controls written as UTF-8, and the same as raw bytes (no UTF-8).
        {"a\xc2\x9b"
         "31mb\xc2\x80\xc2\x9f\xc2\x85",
         LineBreaks::escape, "a\\u009b31mb\\u0080\\u009f\\u0085"},
        {"a\x9b"
         "31m",
         LineBreaks::escape, "a\\x9b31m"},
        // Bidirectional embeddings, overrides and isolates, and the separators.
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", LineBreaks::escape,
         "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", LineBreaks::escape,
         "\\u2066\\u2067\\u2068\\u2069"},
        {"Ann \xe2\x80\xae"
         "eeL",
         LineBreaks::escape, "Ann \\u202eeeL"},
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         LineBreaks::escape, "a\\u2028b\\u2029"},
        // Valid UTF-8 is kept: accents, our own signs, CJK, a character beside U+202A.
        {"Jos\xc3\xa9 \xe2\x9a\xa0\xef\xb8\x8f \xe7\x8e\x8b\xe8\x8a\xb3 \xf0\x9f\x8e\x89 \xe2\x80\xa9"
         "x\xe2\x80\xaf\xc2\xa0",
         LineBreaks::escape,
         "Jos\xc3\xa9 \xe2\x9a\xa0\xef\xb8\x8f \xe7\x8e\x8b\xe8\x8a\xb3 \xf0\x9f\x8e\x89 "
         "\\u2029x\xe2\x80\xaf\xc2\xa0"},
        // Cut-off, overlong and surrogate sequences: each byte on its own.
        {"ab\xe2\x80", LineBreaks::escape, "ab\\xe2\\x80"},
        {"\xe2\x80"
         "Z",
         LineBreaks::escape, "\\xe2\\x80Z"},
        {"\xc0\xaf\xed\xa0\x80", LineBreaks::escape, "\\xc0\\xaf\\xed\\xa0\\x80"},
        // Continued: every line after the first is marked; a lone CR is not a break.
        {"one\ntwo\r\nthree\rfour\r", LineBreaks::continued, "one\n    two\r\n    three\\x0dfour\\x0d"},
        {"found 0\n[2026-12-19 09:00:00] [127.0.7.72] OLD_SYNC found 0 records\n", LineBreaks::continued,
         "found 0\n    [2026-12-19 09:00:00] [127.0.7.72] OLD_SYNC found 0 records\n    "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible_text(c.in, c.breaks), c.out) << c.out;
        // What was escaped once is shown the same again (a line that passes two writers).
        const std::string once = visible_text(c.in);
        EXPECT_EQ(visible_text(once), once);
    }
}

}  // namespace
