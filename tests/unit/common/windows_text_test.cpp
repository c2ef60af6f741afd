// Text to and from Windows: UTF-16 beside UTF-8, and accounts by name.
#include "common/windows_text.hpp"

#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <sddl.h>

#include <optional>
#include <string>

namespace {

TEST(WindowsText, Utf16AndUtf8BothWays) {
    const struct {
        std::string utf8;
        std::wstring utf16;
    } cases[] = {
        {"", L""},
        {"Ann Lee", L"Ann Lee"},
        {"Jos\xC3\xA9 \xE2\x82\xAC", L"Jos\u00E9 \u20AC"},
        {"\xF0\x9F\x98\x80!", L"\xD83D\xDE00!"},  // past U+FFFF: a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::utf8(c.utf16), c.utf8);
        EXPECT_EQ(common::wide(c.utf8), c.utf16) << c.utf8;
    }
    EXPECT_EQ(common::utf8(L"a\xD83D"), "a\xEF\xBF\xBD");  // a lone surrogate
    EXPECT_EQ(common::wide("a\xFF"), L"a\uFFFD");
}

TEST(WindowsText, AccountsByNameWithTheirDomain) {
    // The English names, as Wine and an English Windows give them.
    const struct {
        const wchar_t* sid;
        std::optional<std::string> name;
    } cases[] = {
        {L"S-1-5-32-544", "BUILTIN\\Administrators"},
        {L"S-1-1-0", "Everyone"},                // a group without a domain
        {L"S-1-5-21-1-2-3-1001", std::nullopt},  // nobody here
    };
    for (const auto& c : cases) {
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.sid, &sid));
        EXPECT_EQ(common::account_name(sid), c.name) << common::utf8(c.sid);
        LocalFree(sid);
    }
}

}  // namespace
