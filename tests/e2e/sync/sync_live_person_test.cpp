// Live events that carry only the user slot (10-byte form): the listener
// names the person by the enrolment number, as the backfill does.
#include <chrono>
#include <thread>

#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

zksim::SimUser user(std::uint16_t uid, std::string user_id) {
    zksim::SimUser u;
    u.uid = uid;
    u.user_id = std::move(user_id);
    u.name = "User " + u.user_id;
    return u;
}

// Slot 2 holds the person whose enrolment number is "1", the number slot 1
// would be uploaded as if slot were taken for person.
zksim::SimulatorConfig slot_only_terminal() {
    zksim::SimulatorConfig config;
    config.live_width = 10;
    config.users = {user(1, "1001"), user(2, "1")};
    return config;
}

std::string body(const std::string& uid, const std::string& time, const std::string& event) {
    return R"({"uid": ")" + uid + R"(", "timestamp": "2026-03-04 )" + time + R"(", "event": ")" + event +
           R"(", "device_ip": "127.0.0.1"})";
}

TEST_F(SyncService, SlotOnlyLivePunchesNameThePersonAsTheBackfillDoesAlsoForAUserEnrolledSince) {
    zksim::SimulatorConfig config = slot_only_terminal();
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 1)};
    auto& terminal = start_terminal(config);
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_for("[127.0.0.1] OLD_SYNC -> uid:1001 time:2026-03-04 08:00:00 event:1")) << output();
    ASSERT_TRUE(service_->wait_for_requests(1, 30)) << output();  // the backfill's upload comes first
    ASSERT_TRUE(e2e::poll_until(30, [&] { return terminal.stats().registered >= 1; })) << output();

    terminal.inject_punch(punch(1, "1001", at(9, 0, 0), 15, 1));
    ASSERT_TRUE(wait_for("[127.0.0.1] LIVE -> uid:1001 time:2026-03-04 09:00:00 event:1")) << output();
    // Enrolled after the listener read the user list.
    std::vector<zksim::SimUser> users = config.users;
    users.push_back(user(3, "1003"));
    terminal.set_users(users);
    terminal.inject_punch(punch(3, "1003", at(9, 1, 0), 15, 2));
    ASSERT_TRUE(wait_for("[127.0.0.1] LIVE -> uid:1003 time:2026-03-04 09:01:00 event:2")) << output();
    ASSERT_TRUE(wait_count("] API 200 ", 3)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    std::vector<std::string> bodies;
    for (const auto& r : service_->requests()) bodies.push_back(r.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{body("1001", "08:00:00", "1"), body("1001", "09:00:00", "1"),
                                                body("1003", "09:01:00", "2")}));
    EXPECT_TRUE(messages_starting(output(), "[127.0.0.1] user slot").empty()) << output();
}

TEST_F(SyncService, SlotMissingFromTheUserListIsUploadedUnderTheSlotAndToldOnce) {
    auto& terminal = start_terminal(slot_only_terminal());
    start_sync(env_for_terminals());
    ASSERT_TRUE(e2e::poll_until(30, [&] { return terminal.stats().registered >= 1; })) << output();
    terminal.inject_punch(punch(7, "", at(9, 0, 0), 1, 0));
    terminal.inject_punch(punch(7, "", at(9, 5, 0), 1, 1));
    ASSERT_TRUE(wait_count("] API 200 ", 2)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    EXPECT_EQ(messages_starting(output(), "[127.0.0.1] LIVE -> "),
              (std::vector<std::string>{"[127.0.0.1] LIVE -> uid:7 time:2026-03-04 09:00:00 event:1",
                                        "[127.0.0.1] LIVE -> uid:7 time:2026-03-04 09:05:00 event:1"}));
    EXPECT_EQ(messages_starting(output(), "[127.0.0.1] user slot"),
              (std::vector<std::string>{
                  "[127.0.0.1] user slot 7 is not in the terminal's user list, so its punches are uploaded "
                  "under the slot number 7 instead of an enrolment number; check that the person is enrolled "
                  "on this terminal"}));
}

}  // namespace
}  // namespace sync_e2e
