// Live events that carry only the user slot (10-byte form): the listener
// names the person by the enrolment number, as the backfill does, and by
// the one enrolled in the slot now, after a roster run reused it.
#include <chrono>
#include <fstream>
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

// The real rosterpush against `terminal`, with the roster the service answers.
std::pair<int, std::string> run_rosterpush(const e2e::TestCa& ca, const zksim::Simulator& terminal) {
    static const std::string program = e2e::program_path("E2E_ROSTERPUSH_EXE", ROSTERPUSH_EXE);
    e2e::TempDir folder("roster");
    {
        std::ofstream env(folder.path() / ".env");
        env << "DEVICE_IP=127.0.0.1\nDEVICE_PORT=" << terminal.port() << "\nINSPATH=abc\n";
    }
    e2e::ProcessOptions options;
    options.exe = program;
    options.cwd = folder.path();
    options.env = {{"CURL_CA_BUNDLE", ca.ca_cert.string()}};
    e2e::Process tool(options);
    const std::optional<int> status = tool.wait_exit(120);
    if (!status) tool.kill();
    return {status.value_or(-1), tool.output()};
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

TEST_F(SyncService, SlotReusedByARosterRunWhileListeningNamesItsNewHolder) {
    zksim::SimulatorConfig config;
    config.live_width = 10;
    config.users = {user(1, "1001"), user(2, "1002")};
    auto& terminal = start_terminal(config);
    start_sync(env_for_terminals());
    ASSERT_TRUE(e2e::poll_until(30, [&] { return terminal.stats().registered >= 1; })) << output();
    // The backfill's first pass is over before the first punch is stored: its
    // next one is 300 s away, so every upload below is a live one (a slow run
    // once read the stored punch, which carries no enrolment number).
    ASSERT_TRUE(wait_for("[127.0.0.1] OLD_SYNC pass: 0 records")) << output();
    terminal.inject_punch(punch(2, "", at(9, 0, 0), 15, 1));
    ASSERT_TRUE(wait_for("[127.0.0.1] LIVE -> uid:1002 time:2026-03-04 09:00:00 event:1")) << output();

    // Bob (1002) leaves, Carol (2002) comes: the roster run frees slot 2 and fills it again.
    service_->set_roster_answer(
        {200, R"([{"badgenumber": "1001", "name": "User 1001"}, {"badgenumber": "2002", "name": "Carol"}])"});
    const auto [status, roster_output] = run_rosterpush(ca_, terminal);
    ASSERT_EQ(status, 0) << roster_output;
    bool reused = false;
    for (const auto& u : terminal.users()) reused = reused || (u.uid == 2 && u.user_id == "2002");
    ASSERT_TRUE(reused) << roster_output;

    // Others keep punching; within the listener's bound (a minute at most)
    // one of their punches has the list read again.
    const std::string changed =
        "[127.0.0.1] user slot 2 now holds 2002 (it held 1002 when the user list was last read)";
    int punches = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(75);
         output().find(changed) == std::string::npos && std::chrono::steady_clock::now() < end; ++punches) {
        terminal.inject_punch(punch(1, "", at(9, 1 + punches / 60, punches % 60), 15, 0));
        ASSERT_TRUE(wait_count("[127.0.0.1] LIVE -> uid:1001 ", punches + 1)) << output();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the next person at the terminal
    }
    terminal.inject_punch(punch(2, "", at(9, 30, 0), 15, 1));
    ASSERT_TRUE(wait_for(" time:2026-03-04 09:30:00 event:1")) << output();
    ASSERT_TRUE(wait_count("] API 200 ", punches + 2)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    EXPECT_EQ(messages_starting(output(), "[127.0.0.1] user slot"), std::vector<std::string>{changed});
    std::vector<std::string> slot_two;
    for (const auto& r : service_->requests()) {
        if (r.method == "POST" && r.body.find(R"("uid": "1001")") == std::string::npos)
            slot_two.push_back(r.body);
    }
    EXPECT_EQ(slot_two,
              (std::vector<std::string>{body("1002", "09:00:00", "1"), body("2002", "09:30:00", "1")}));
}

}  // namespace
}  // namespace sync_e2e
