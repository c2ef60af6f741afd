// The budget of user list reads for slots the list lacks, on a clock of our own.
#include "live_slot_naming.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "zk/errors.hpp"

namespace zk::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(LiveSlotNaming, ReadsForUnknownSlotsComeFromABudgetThatRefillsWithTime) {
    LiveSlotNaming naming({1, 10.0});
    int reads = 0;
    std::vector<codec::StoredUser> list(1);
    list[0].user.uid = 1;
    list[0].user.user_id = "1001";
    auto read = [&] {
        ++reads;
        return SlotNames(list);
    };
    std::vector<std::string> told;
    auto tell = [&](const std::string& text) { told.push_back(text); };
    const Clock::time_point start{};
    struct Step {
        int uid;
        double at_seconds;
        int reads_after;
        const char* user_id;  // nullptr: the slot stays the person
    };
    // The first punch reads the list; then one read in the budget, one more
    // every 10 s; a slot is read again for once, unless the budget refused it.
    const Step steps[] =
        {
            {1, 0, 1, "1001"},   {7, 0, 2, nullptr},  {7, 1, 2, nullptr}, {8, 2, 2, nullptr},
            {8, 11, 3, nullptr}, {8, 30, 3, nullptr}, {9, 30, 4, "1009"}, {1, 30, 4, "1001"},
            {0, 40, 4, nullptr},  // slot 0 without a number names nobody: no read, nothing told
        };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.uid) + " at " + std::to_string(s.at_seconds));
        if (s.uid == 9) {  // enrolled since the last read
            list.resize(2);
            list[1].user.uid = 9;
            list[1].user.user_id = "1009";
        }
        AttendanceRecord r;
        r.uid = s.uid;
        naming.name(
            r,
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.at_seconds)),
            read, tell);
        EXPECT_EQ(reads, s.reads_after);
        if (s.user_id) {
            EXPECT_EQ(r.user_id, s.user_id);
        } else {
            EXPECT_FALSE(r.user_id);
        }
        EXPECT_EQ(r.uid, s.uid);
    }
    ASSERT_EQ(told.size(), 2u);  // slots 7 and 8, once each
    EXPECT_EQ(told[1].rfind("user slot 8 is not in the terminal's user list", 0), 0u) << told[1];
}

}  // namespace
}  // namespace zk::test
