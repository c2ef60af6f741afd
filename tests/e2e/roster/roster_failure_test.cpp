// A failure at each step of the run: what the operator reads, what changed
// on the terminal, and that the terminal was given back enabled.
#include <algorithm>
#include <functional>
#include <optional>

#include "roster/roster_download.hpp"
#include "roster_tool_fixture.hpp"
#include "zk/wire_constants.hpp"

namespace roster_e2e {
namespace {

namespace wire = zk::wire;

TEST_F(RosterTool, AFailureAtEachStepIsReportedAndTheTerminalRestored) {
    const std::string connected = "{connected}";
    // Two of the three users go: more than half, said before the first deletion.
    const std::string most = u8"\u26A0 The roster leaves out 2 of the terminal's 3 users (more than half)*";
    const std::string deleted_1 = u8"\U0001F5D1 Deleted old user: 1 - One";
    const std::string deleted_2 = u8"\U0001F5D1 Deleted old user: 2 - Two";
    const std::string updated_3 = u8"\U0001F504 Updated: 3 - Three B";
    const std::string inserted_4 = u8"\u2795 Inserted: 4 - Four";
    const std::string error = u8"\u274C Error: *";
    const std::string completed = u8"\U0001F389 Sync completed (delete old + add/update all users)";
    const std::string may_still_be_disabled =
        u8"\u26A0 The terminal may still be disabled: people may not be able to punch on it. Run the tool "
        "again, or enable the terminal from its menu or restart it.";

    enum class Service { answers, down, untrusted };
    const std::string two_people =
        R"([{"badgenumber": "3", "name": "Three B"}, {"badgenumber": "4", "name": "Four"}])";
    struct Case {
        const char* step;
        std::optional<zksim::Fault> fault;  // nullopt: the service fails instead
        std::vector<std::string> lines;
        std::vector<std::string> user_ids_after;
        bool connected;             // a session was opened, so a restore is due
        int enable_commands;        // step 8 and the restore each send one
        bool enabled_after = true;  // false where the terminal refuses to be enabled
        Service service = Service::answers;
        std::string roster = {};  // empty: the two-person roster
    };
    // A roster past a bound is refused before any user changes.
    std::string too_many = "[{}";
    for (std::size_t i = 0; i < roster::roster_max_entries; ++i) too_many += ",{}";
    too_many += "]";
    const std::string too_many_error = u8"\u274C Error: the roster answer (HTTP 200, " +
                                       std::to_string(too_many.size()) +
                                       " bytes) has more than 200000 entries*";
    const Case cases[] = {
        {"connect",
         zksim::Fault{zksim::FaultKind::refuse, std::nullopt, 0, 0.0},
         {error},
         {"1", "2", "3"},
         false,
         0},
        {"disable",
         zksim::Fault{zksim::FaultKind::error_reply, wire::cmd_disable_device, 0, 0.0},
         {connected, error, nothing_changed},
         {"1", "2", "3"},
         true,
         1},
        {"download, service down",
         std::nullopt,
         {connected, error, nothing_changed},
         {"1", "2", "3"},
         true,
         1,
         true,
         Service::down},
        {"download, roster past a bound",
         std::nullopt,
         {connected, too_many_error, nothing_changed},
         {"1", "2", "3"},
         true,
         1,
         true,
         Service::answers,
         too_many},
        {"download, untrusted certificate",
         std::nullopt,
         {connected, error, nothing_changed},
         {"1", "2", "3"},
         true,
         1,
         true,
         Service::untrusted},
        {"read users",
         zksim::Fault{zksim::FaultKind::error_reply, wire::cmd_data_wrrq, 0, 0.0},
         {connected, error, nothing_changed},
         {"1", "2", "3"},
         true,
         1},
        // The connection breaks: the terminal is enabled over a fresh one.
        {"read users, connection dropped",
         zksim::Fault{zksim::FaultKind::drop_after, wire::cmd_data_wrrq, 0, 0.0},
         {connected, error, nothing_changed},
         {"1", "2", "3"},
         true,
         1},
        {"second delete",
         zksim::Fault{zksim::FaultKind::error_reply, wire::cmd_delete_user, 1, 0.0},
         {connected, most, deleted_1, error},
         {"2", "3"},
         true,
         1},
        {"a write",
         zksim::Fault{zksim::FaultKind::error_reply, wire::cmd_user_wrq, 1, 0.0},
         {connected, most, deleted_1, deleted_2, updated_3, u8"\u274C Insert failed for 4: *", completed,
          totals_line(2, 1, 0, 1),
          u8"\u26A0 2 users were deleted because the roster left out more than half*"},
         {"3"},
         true,
         1},
        // Models without the refresh: enabled all the same, the refusal reported.
        {"refresh refused",
         zksim::Fault{zksim::FaultKind::error_reply, wire::cmd_refresh_data, 0, 0.0},
         {connected, most, deleted_1, deleted_2, updated_3, inserted_4, error},
         {"3", "4"},
         true,
         2},
        {"refresh unknown",
         zksim::Fault{zksim::FaultKind::unknown_reply, wire::cmd_refresh_data, 0, 0.0},
         {connected, most, deleted_1, deleted_2, updated_3, inserted_4, error},
         {"3", "4"},
         true,
         2},
        // Refused at the end of the run and again by the restore: the operator is told.
        {"enable",
         zksim::Fault{zksim::FaultKind::error_reply, wire::cmd_enable_device, 0, 0.0},
         {connected, most, deleted_1, deleted_2, updated_3, inserted_4, error, may_still_be_disabled},
         {"3", "4"},
         true,
         2,
         false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        service_.reset();
        service_ = c.service == Service::untrusted ? e2e::start_untrusted_service(ca_)
                                                   : start_service_when_port_free(ca_);
        set_roster(c.roster.empty() ? two_people : c.roster);
        start_terminal({sim_user(1, "1", "One"), sim_user(2, "2", "Two"), sim_user(3, "3", "Three")});
        if (c.fault) terminal_->set_fault(*c.fault);
        if (c.service == Service::down) service_->stop();

        const auto result = run(rosterpush);
        // 0 completed, 3 completed with failed entries, 1 stopped at an error.
        const bool some_failed = std::any_of(c.lines.begin(), c.lines.end(), [](const std::string& l) {
            return l.find(" failed for ") != std::string::npos;
        });
        const bool done = std::find(c.lines.begin(), c.lines.end(), completed) != c.lines.end();
        EXPECT_EQ(result.exit_status, !done ? 1 : some_failed ? 3 : 0);
        std::vector<std::string> lines = c.lines;
        std::replace(lines.begin(), lines.end(), connected, connected_line());
        expect_lines(result.output, lines);

        terminal_->clear_fault();
        std::vector<std::string> ids;
        for (const auto& user : terminal_->users()) ids.push_back(user.user_id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.user_ids_after);

        const auto stats = terminal_->stats();
        const auto& commands = stats.commands;
        EXPECT_EQ(std::count(commands.begin(), commands.end(), wire::cmd_enable_device), c.enable_commands);
        if (c.connected) {
            ASSERT_GE(commands.size(), 2u);
            EXPECT_EQ(commands.back(), wire::cmd_exit);
            EXPECT_EQ(commands[commands.size() - 2], wire::cmd_enable_device);
            EXPECT_EQ(stats.disabled, !c.enabled_after);
        } else {
            EXPECT_TRUE(commands.empty());
        }
        if (std::find(c.lines.begin(), c.lines.end(), updated_3) == c.lines.end()) {
            EXPECT_EQ(std::count(commands.begin(), commands.end(), wire::cmd_user_wrq), 0)
                << "a write happened although the run had stopped";
        }
        terminal_->stop();
    }
}

// The terminal states how many users it holds: a roster it cannot hold
// after the mirror is refused before any change, in the run and the preview.
TEST_F(RosterTool, ARosterPastTheTerminalsCapacityIsRefusedBeforeAnyChange) {
    const std::string completed = u8"\U0001F389 Sync completed (delete old + add/update all users)";
    auto people = [](std::initializer_list<const char*> badges) {
        std::string roster = "[";
        for (const char* badge : badges) {
            roster += std::string(roster.size() > 1 ? ", " : "") + R"({"badgenumber": ")" + badge +
                      R"(", "name": "P"})";
        }
        return roster + "]";
    };
    struct Case {
        const char* label;
        std::optional<std::uint32_t> capacity;  // nullopt: the terminal states none (4 holds all the same)
        std::vector<zksim::SimUser> users;
        std::string roster;
        std::vector<std::string> lines_after_connected;
        std::size_t users_after;
    };
    const std::vector<zksim::SimUser> two = {sim_user(1, "1", "One"), sim_user(2, "2", "Two")};
    const std::vector<zksim::SimUser> full = {sim_user(1, "1", "One"), sim_user(2, "2", "Two"),
                                              sim_user(3, "3", "Three"), sim_user(4, "4", "Four")};
    const std::string refused =
        u8"\u274C Error: the roster has 5 people, the terminal holds at most 4: check that INSPATH names "
        u8"this "
        "terminal's roster, or take 1 off the roster on the service (or use a terminal that holds more), "
        "then "
        "run the tool again";
    const std::string deleted = u8"\U0001F5D1 Deleted old user: *";
    const std::string inserted = u8"\u2795 Inserted: *";
    // A roster that leaves out most of the terminal's users is said before and after.
    const std::string most = u8"\u26A0 The roster leaves out *";
    const Case cases[] = {
        {"more people than it holds",
         4,
         two,
         people({"11", "12", "13", "14", "15"}),
         {refused, nothing_changed},
         2},
        // Deletions come first: a full terminal takes a roster of as many others.
        {"as many as it holds, others than it has",
         4,
         full,
         people({"11", "12", "13", "14"}),
         {most, deleted, deleted, deleted, deleted, inserted, inserted, inserted, inserted, completed,
          totals_line(4, 0, 4, 0),
          u8"\u26A0 4 users were deleted because the roster left out more than half*"},
         4},
        // An entry the client refuses takes no slot.
        {"one more, but refused",
         4,
         {},
         people({"11", "12", "1\\u0007", "13", "14"}),
         {inserted, inserted, u8"\u274C Insert failed for 1\\x07: *", inserted, inserted, completed,
          totals_line(0, 0, 4, 1)},
         4},
        // As before: every insertion past what it holds fails on its own.
        {"no capacity stated",
         std::nullopt,
         two,
         people({"11", "12", "13", "14", "15"}),
         {most, deleted, deleted, inserted, inserted, inserted, inserted, u8"\u274C Insert failed for 15: *",
          completed, totals_line(2, 0, 4, 1),
          u8"\u26A0 2 users were deleted because the roster left out more than half*"},
         4},
        // No terminal holds 0 users: a field its firmware leaves unset.
        {"a capacity of 0",
         0,
         two,
         people({"1", "2"}),
         {u8"\U0001F504 Updated: 1 - P", u8"\U0001F504 Updated: 2 - P", completed, totals_line(0, 2, 0, 0)},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zksim::SimulatorConfig config;
        config.users = c.users;
        config.user_capacity = c.capacity.value_or(4);
        config.short_free_sizes = !c.capacity;
        start_terminal_with(config);
        set_roster(c.roster);
        const bool done = std::find(c.lines_after_connected.begin(), c.lines_after_connected.end(),
                                    completed) != c.lines_after_connected.end();
        if (!done) {
            const auto preview = run(rosterpush, {}, {"--dry-run"});
            EXPECT_EQ(preview.exit_status, 1);
            expect_lines(preview.output, {u8"\U0001F50E Preview: *", connected_line(), refused});
        }

        const auto result = run(rosterpush);
        const bool some_failed =
            std::any_of(c.lines_after_connected.begin(), c.lines_after_connected.end(),
                        [](const std::string& l) { return l.find(" failed for ") != std::string::npos; });
        EXPECT_EQ(result.exit_status, !done ? 1 : some_failed ? 3 : 0);
        std::vector<std::string> expected{connected_line()};
        expected.insert(expected.end(), c.lines_after_connected.begin(), c.lines_after_connected.end());
        expect_lines(result.output, expected);
        EXPECT_EQ(terminal_->users().size(), c.users_after);
        const auto stats = terminal_->stats();
        EXPECT_FALSE(stats.disabled);
        ASSERT_GE(stats.commands.size(), 2u);
        EXPECT_EQ(stats.commands.back(), wire::cmd_exit);
        if (!done) {
            EXPECT_EQ(std::count(stats.commands.begin(), stats.commands.end(), wire::cmd_delete_user), 0);
            EXPECT_EQ(std::count(stats.commands.begin(), stats.commands.end(), wire::cmd_user_wrq), 0);
        }
        terminal_->stop();
    }
}

// Ctrl+C in the middle of the write pass: the write under way finishes, no
// other starts, and the terminal is enabled and the session closed, also
// when a second Ctrl+C arrives while restoring.
TEST_F(RosterTool, AnInterruptStopsAtTheNextWriteAndRestoresTheTerminal) {
    std::string roster = "[";
    for (int badge = 100; badge < 130; ++badge) {
        roster += std::string(badge > 100 ? ", " : "") + R"({"badgenumber": ")" + std::to_string(badge) +
                  R"(", "name": "P)" + std::to_string(badge) + "\"}";
    }
    set_roster(roster + "]");
    start_terminal({sim_user(1, "1", "One")});
    // Every answer late, so both interrupts find a request under way.
    terminal_->set_fault({zksim::FaultKind::reply_late, std::nullopt, 0, 0.2});

    const auto tool = start(rosterpush);
    const std::string inserted = u8"\u2795 Inserted: ";
    ASSERT_TRUE(tool->wait_for_count(inserted, 3, 60)) << tool->output();
    const auto enables = [&] {
        const auto commands = terminal_->stats().commands;
        return std::count(commands.begin(), commands.end(), wire::cmd_enable_device);
    };
    const auto enables_before = enables();
    tool->interrupt();
    // The second one while the terminal's late answer to the restore's enable is awaited.
    ASSERT_TRUE(e2e::poll_until(60, [&] { return enables() > enables_before; })) << tool->output();
    tool->interrupt();
    const auto status = tool->wait_exit(60);
    ASSERT_TRUE(status) << tool->output();
    EXPECT_EQ(*status, 130) << tool->output();

    const auto lines = lines_of(tool->output());
    ASSERT_FALSE(lines.empty());
    const auto inserts = static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(inserted, 0) == 0; }));
    EXPECT_GE(inserts, 3u);
    EXPECT_LT(inserts, 30u);
    EXPECT_EQ(lines.back(),
              u8"\u274C Interrupted during the write pass: 1 deleted, 0 updated, " + std::to_string(inserts) +
                  " inserted, 0 failed so far (run the tool again to finish); the terminal is enabled "
                  "again");

    terminal_->clear_fault();
    EXPECT_EQ(terminal_->users().size(), inserts);
    const auto stats = terminal_->stats();
    EXPECT_FALSE(stats.disabled);
    ASSERT_GE(stats.commands.size(), 2u);
    EXPECT_EQ(stats.commands.back(), wire::cmd_exit);
    EXPECT_EQ(stats.commands[stats.commands.size() - 2], wire::cmd_enable_device);
    EXPECT_EQ(std::count(stats.commands.begin(), stats.commands.end(), wire::cmd_user_wrq),
              static_cast<std::ptrdiff_t>(inserts));
}

}  // namespace
}  // namespace roster_e2e
