// When the live listener reads the user list: for slots it lacks, within a
// budget, and once it is too old; on a clock of our own.
#include "live_slot_naming.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zk/errors.hpp"

namespace zk::test {
namespace {

using Clock = std::chrono::steady_clock;

codec::StoredUser stored(int uid, std::string user_id) {
    codec::StoredUser s;
    s.user.uid = uid;
    s.user.user_id = std::move(user_id);
    return s;
}

Clock::time_point at(double seconds) {
    return Clock::time_point{} +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(LiveSlotNaming, ReadsForUnknownSlotsComeFromABudgetThatRefillsWithTime) {
    Clock::time_point now{};
    // A list that never grows old, so only the budget reads.
    LiveSlotNaming naming({1, 10.0}, {1e9, 0.0, 1e9}, [&] { return now; });
    int reads = 0;
    bool read_fails = false;
    std::vector<codec::StoredUser> list = {stored(1, "1001")};
    auto read = [&] {
        ++reads;
        if (read_fails) throw TimeoutError("no answer");
        return SlotNames(list);
    };
    std::vector<std::string> told;
    auto tell = [&](const std::string& text) { told.push_back(text); };
    struct Step {
        int uid;
        double at_seconds;
        const char* enrol;  // enrolled in slot uid since the last read; nullptr: nobody
        bool read_fails;
        int reads_after;
        const char* user_id;  // nullptr: the slot stays the person
    };
    // The first punch reads the list; then one read in the budget, one more
    // every 10 s; a slot is read again for once, unless the budget refused it
    // or the read failed.
    const Step steps[] = {
        {1, 0, nullptr, false, 1, "1001"},   {7, 0, nullptr, false, 2, nullptr},
        {7, 1, nullptr, false, 2, nullptr},  {8, 2, nullptr, false, 2, nullptr},
        {8, 11, nullptr, false, 3, nullptr}, {8, 30, nullptr, false, 3, nullptr},
        {9, 30, "1009", false, 4, "1009"},   {1, 30, nullptr, false, 4, "1001"},
        {0, 40, nullptr, false, 4, nullptr},  // slot 0 without a number names nobody: no read, nothing told
        {10, 50, "1010", true, 5, nullptr},   // the last list still names the others
        {1, 50, nullptr, false, 5, "1001"},  {10, 60, nullptr, false, 6, "1010"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.uid) + " at " + std::to_string(s.at_seconds));
        if (s.enrol) list.push_back(stored(s.uid, s.enrol));
        read_fails = s.read_fails;
        AttendanceRecord r;
        r.uid = s.uid;
        now = at(s.at_seconds);
        naming.name(r, read, tell);
        EXPECT_EQ(reads, s.reads_after);
        EXPECT_EQ(r.user_id, s.user_id ? std::optional<std::string>(s.user_id) : std::nullopt);
        EXPECT_EQ(r.uid, s.uid);
    }
    // Slots 7 and 8 once each, the failed read and the slot it left out.
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[1].rfind("user slot 8 is not in the terminal's user list", 0), 0u) << told[1];
    EXPECT_EQ(told[2].rfind("the terminal's user list could not be read (no answer), so punches", 0), 0u)
        << told[2];
    EXPECT_EQ(told[3].rfind("user slot 10 is not in the terminal's user list", 0), 0u) << told[3];
}

TEST(LiveSlotNaming, ListIsReadAgainOnceTooOldAndAChangeOfHandsIsToldOnce) {
    Clock::time_point now{};
    LiveSlotNaming naming({0, 0.0}, {5.0, 20.0, 60.0}, [&] { return now; });
    std::vector<codec::StoredUser> list = {stored(1, "1001"), stored(2, "1002")};
    double read_takes = 0;
    int reads = 0;
    auto read = [&] {
        ++reads;
        now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(read_takes));
        return SlotNames(list);
    };
    std::vector<std::string> told;
    auto tell = [&](const std::string& text) { told.push_back(text); };
    struct Step {
        double at_seconds;       // when a punch of slot 2 is handed out
        const char* slot_holds;  // slot 2 on the terminal by then
        double read_takes;       // a read started now
        int reads_after;
        const char* named;
    };
    // Age counts from a read's start: after a fast read the list is read
    // again at 5 s, after a read of 1 s at 20 s, after one of 10 s at the cap.
    const Step steps[] = {
        {0, "1002", 0.1, 1, "1002"},     {1, "2002", 0.1, 1, "1002"},     {4.9, "2002", 0.1, 1, "1002"},
        {5.0, "2002", 1.0, 2, "2002"},   {24.9, "2002", 1.0, 2, "2002"},  {25.0, "2002", 10.0, 3, "2002"},
        {84.9, "1002", 10.0, 3, "2002"}, {85.0, "1002", 10.0, 4, "1002"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.at_seconds));
        list[1] = stored(2, s.slot_holds);
        read_takes = s.read_takes;
        now = at(s.at_seconds);
        AttendanceRecord r;
        r.uid = 2;
        naming.name(r, read, tell);
        EXPECT_EQ(reads, s.reads_after);
        EXPECT_EQ(r.user_id, s.named);
    }
    EXPECT_EQ(told, (std::vector<std::string>{
                        "user slot 2 now holds 2002 (it held 1002 when the user list was last read)",
                        "user slot 2 now holds 1002 (it held 2002 when the user list was last read)"}));
    // A record that carries its number is never the reason for a read.
    now = at(1000);
    AttendanceRecord numbered;
    numbered.uid = 2;
    numbered.user_id = "777";
    naming.name(numbered, read, tell);
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(numbered.user_id, "777");
}

TEST(LiveSlotNaming, ManySlotsChangingHandsAtOnceAreToldUpToALimitAndCounted) {
    Clock::time_point now{};
    LiveSlotNaming naming({0, 0.0}, {5.0, 20.0, 60.0}, [&] { return now; });
    std::vector<codec::StoredUser> list;
    for (int uid = 1; uid <= 25; ++uid) list.push_back(stored(uid, std::to_string(1000 + uid)));
    auto read = [&] { return SlotNames(list); };
    std::vector<std::string> told;
    auto tell = [&](const std::string& text) { told.push_back(text); };
    AttendanceRecord first;
    first.uid = 1;
    naming.name(first, read, tell);
    // 23 slots change hands, one is emptied, one stays.
    for (int uid = 3; uid <= 25; ++uid) list[uid - 1] = stored(uid, std::to_string(2000 + uid));
    list[1].user.user_id = "";
    now = at(60);
    AttendanceRecord later;
    later.uid = 1;
    naming.name(later, read, tell);
    EXPECT_EQ(later.user_id, "1001");
    ASSERT_EQ(told.size(), slot_changes_told_per_read + 1);
    EXPECT_EQ(told[0],
              "user slot 2 now holds a user without an enrolment number (it held 1002 when the user list "
              "was last read)");
    EXPECT_EQ(told[1], "user slot 3 now holds 2003 (it held 1003 when the user list was last read)");
    EXPECT_EQ(told.back(),
              "14 more user slots changed hands since the user list was last read; their punches are now "
              "uploaded under the new holders' enrolment numbers");
}

}  // namespace
}  // namespace zk::test
