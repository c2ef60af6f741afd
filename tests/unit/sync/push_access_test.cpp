#include <gtest/gtest.h>

#include <atomic>

#include "syncsvc/net/access.hpp"

namespace {

using syncsvc::net::AccessList;
using syncsvc::net::NoticeLimiter;

TEST(PushAccess, AddressesAndResolvedNamesLetIn) {
    std::atomic<int> lookups{0};
    AccessList list({"10.0.0.5", "gate.site"}, [&](const std::string& name) {
        ++lookups;
        return name == "gate.site" ? std::vector<std::string>{"10.0.0.9"} : std::vector<std::string>{};
    });
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(list.entry_of("10.0.0.5"), "10.0.0.5");
    EXPECT_EQ(list.entry_of("10.0.0.9"), "gate.site");  // uploads and logs carry the entry as written
    EXPECT_EQ(list.entry_of("10.0.0.6"), std::nullopt);
    // A stranger within the minute after the last lookup does not look again.
    EXPECT_EQ(list.entry_of_refreshed("10.0.0.6"), std::nullopt);
    EXPECT_EQ(lookups, 1);
}

TEST(PushAccess, OnlyAddressesNeverLookUp) {
    AccessList list({"127.0.0.1"}, [](const std::string&) -> std::vector<std::string> {
        ADD_FAILURE() << "looked up";
        return {};
    });
    EXPECT_FALSE(list.has_names());
    EXPECT_EQ(list.entry_of_refreshed("127.0.0.2"), std::nullopt);
}

TEST(PushAccess, NoticeOncePerIntervalAndBoundedKeys) {
    NoticeLimiter notices;
    EXPECT_TRUE(notices.due("stranger 10.0.0.6", std::chrono::minutes(10)));
    EXPECT_FALSE(notices.due("stranger 10.0.0.6", std::chrono::minutes(10)));
    EXPECT_TRUE(notices.due("stranger 10.0.0.7", std::chrono::minutes(10)));
    EXPECT_TRUE(notices.due("stranger 10.0.0.6", std::chrono::seconds(0)));
    // A scan from many addresses forgets the oldest instead of growing.
    for (std::size_t i = 0; i < NoticeLimiter::max_keys; ++i)
        notices.due("k" + std::to_string(i), std::chrono::hours(1));
    EXPECT_TRUE(notices.due("stranger 10.0.0.7", std::chrono::minutes(10)));
}

}  // namespace
