// --dry-run: what a run would do, in the run's own lines, with nothing sent
// that changes the terminal.
#include <algorithm>

#include "roster_tool_fixture.hpp"
#include "zk/wire_constants.hpp"

namespace roster_e2e {
namespace {

namespace wire = zk::wire;

// The run's line for a preview line: "[preview] Would delete old user: x"
// becomes "Deleted old user: x", and so on.
std::string as_done(std::string line) {
    // Each pattern begins with the blank after the emoji and ends with the blank before the user,
    // so the replacement leaves both ends alone: " [preview] Would update: 3 - Three B" becomes "
    // Updated: 3 - Three B" behind the same emoji.
    const std::pair<std::string, std::string> forms[] = {
        {" [preview] Would delete old user: ", " Deleted old user: "},
        {" [preview] Would update: ", " Updated: "},
        {" [preview] Would insert: ", " Inserted: "},
    };
    for (const auto& [would, done] : forms) {
        const auto at = line.find(would);
        if (at != std::string::npos) return line.replace(at, would.size(), done);
    }
    // A line that fits none of the forms comes back with its preview wording, so comparing it with
    // a run line fails visibly.
    return line;
}

TEST_F(RosterTool, DryRunShowsWhatARunDoesAndChangesNothing) {
    start_terminal(
        {sim_user(1, "1", "One"), sim_user(2, "2", "Two", 14, "4321", 3, 77), sim_user(3, "3", "Three")});
    // Badge 4 is not on the terminal and stands twice in the roster. Both entries count as
    // insertions; the second does not turn into an update of the first.
    set_roster(R"([{"badgenumber": "3", "name": "Three B"}, {"badgenumber": "4", "name": "Four"},
                   {"badgenumber": "4", "name": "Four"}])");
    // A copy taken before the preview, compared field by field with the terminal's users
    // afterwards.
    const auto users_before = terminal_->users();

    const auto preview = run(rosterpush, {}, {"--dry-run"});
    EXPECT_EQ(preview.exit_status, 0);
    const std::vector<std::string> changes = {
        u8"\U0001F5D1 [preview] Would delete old user: 1 - One",
        u8"\U0001F5D1 [preview] Would delete old user: 2 - Two",
        u8"\U0001F504 [preview] Would update: 3 - Three B",
        u8"\u2795 [preview] Would insert: 4 - Four",
        u8"\u2795 [preview] Would insert: 4 - Four",
    };
    // Two of three users go: more than half, which is said first.
    const std::string most = "The roster leaves out 2 of the terminal's 3 users (more than half): ";
    std::vector<std::string> expected = {
        u8"\U0001F50E Preview: the terminal stays enabled and nothing on it is changed", connected_line(),
        u8"\u26A0 [preview] " + most + "a run would delete them*"};
    expected.insert(expected.end(), changes.begin(), changes.end());
    expected.emplace_back(
        u8"\U0001F50E Preview: a run would make 2 deletions, 1 rewrite and 2 insertions; nothing was "
        u8"changed");
    expect_lines(preview.output, expected);

    const auto stats = terminal_->stats();
    for (const std::uint16_t changing : {wire::cmd_disable_device, wire::cmd_enable_device,
                                         wire::cmd_delete_user, wire::cmd_user_wrq, wire::cmd_refresh_data}) {
        EXPECT_EQ(std::count(stats.commands.begin(), stats.commands.end(), changing), 0)
            << "command " << changing;
    }
    EXPECT_EQ(stats.disable_count, 0);
    // The preview still opens a session with the terminal and has to close it.
    EXPECT_EQ(stats.commands.back(), wire::cmd_exit);
    const auto users_after = terminal_->users();
    // The loop below indexes both lists by position, so a difference in size has to end the test
    // here.
    ASSERT_EQ(users_after.size(), users_before.size());
    for (std::size_t i = 0; i < users_after.size(); ++i) {
        EXPECT_EQ(users_after[i].user_id, users_before[i].user_id);
        EXPECT_EQ(users_after[i].name, users_before[i].name);
        EXPECT_EQ(users_after[i].card, users_before[i].card);
    }

    // The run then does what the preview said, line for line.
    const auto real = run(rosterpush);
    EXPECT_EQ(real.exit_status, 0);
    std::vector<std::string> run_lines = lines_of(real.output);
    // The five extra lines are the connected line and the warning before the changes, then the
    // completion line, the totals and the closing warning after them: 5 + 5 = 10.
    ASSERT_EQ(run_lines.size(), changes.size() + 5) << real.output;
    EXPECT_EQ(run_lines[1].rfind(u8"\u26A0 " + most + "they are deleted", 0), 0u) << run_lines[1];
    for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(run_lines[i + 2], as_done(changes[i]));
    // The arguments are deletions, updates, insertions and failures, in that order.
    EXPECT_EQ(run_lines[run_lines.size() - 2], totals_line(2, 1, 2, 0));
    EXPECT_EQ(run_lines.back().rfind(u8"\u26A0 2 users were deleted because the roster left out", 0), 0u);
}

TEST_F(RosterTool, DryRunReportsAFailureWithoutTouchingTheTerminal) {
    start_terminal({sim_user(1, "1", "One")});
    // Only the roster service goes away. The terminal still answers, so the connected line comes
    // first and the failure follows when the roster is fetched.
    service_->stop();
    const auto preview = run(facultypush, {}, {"--dry-run"});
    EXPECT_EQ(preview.exit_status, 1);
    expect_lines(preview.output,
                 {u8"\U0001F50E Preview: the terminal stays enabled and nothing on it is changed",
                  connected_line(), u8"\u274C Error: *"});
    EXPECT_EQ(terminal_->stats().disable_count, 0);
    EXPECT_EQ(terminal_->stats().commands.back(), wire::cmd_exit);
}

}  // namespace
}  // namespace roster_e2e
