// Whole runs of the real programs: what they ask the service for, what the
// terminal holds afterwards and what the operator reads.
#include <algorithm>
#include <map>

#include "roster_tool_fixture.hpp"
#include "zk/wire_constants.hpp"

namespace roster_e2e {
namespace {

const std::string completed = u8"\U0001F389 Sync completed (delete old + add/update all users)";

TEST_F(RosterTool, EachToolAsksForItsRosterWithTheAccountPathAsWritten) {
    // One run of one program: the INSPATH it is given and the exact request target the service
    // must see.
    struct Case {
        std::string exe;
        std::string inspath;  // empty: unset
        std::string target;
    };
    // The slash in the account path must reach the service as it is, not percent-encoded. Only
    // facultypush adds type=TS, and an empty path still sends the parameter with nothing behind
    // it.
    const Case cases[] = {
        {rosterpush, "north/school_7", "/fetchdata.php?insPath=north/school_7"},
        {facultypush, "north/school_7", "/fetchdata.php?type=TS&insPath=north/school_7"},
        {rosterpush, "", "/fetchdata.php?insPath="},
    };
    start_terminal({});
    set_roster("[]");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // All cases share one service, so requests of the earlier case are dropped; otherwise the
        // check for exactly one request would fail from the second case on.
        service_->clear_requests();
        const auto result = run(c.exe, {{"INSPATH", c.inspath}});
        EXPECT_EQ(result.exit_status, 0);
        std::vector<std::string> lines{connected_line(), completed, totals_line(0, 0, 0, 0)};
        // The settings are read before the terminal is contacted, so this warning stands ahead of
        // the connected line. It is no error: the run goes on and exits with 0.
        if (c.inspath.empty()) lines.insert(lines.begin(), u8"\u26A0 INSPATH is empty or not set: *");
        expect_lines(result.output, lines);
        const auto requests = service_->requests();
        // The checks below read the first request, so the test must stop here if there is none.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(requests[0].headers.count("x-api-key"), 0u);
    }
    EXPECT_FALSE(terminal_->stats().disabled);
}

// The result stays the mirror; what is said around it does not stay silent.
TEST_F(RosterTool, AnEmptyOrShrinkingRosterIsSaidAloudInThePreviewAndTheRun) {
    // This middle part is the same in the preview and the run; only the words before it and the
    // advice after it differ.
    const std::string faces =
        ", with their fingerprints and faces. A wrong INSPATH can give the same answer: ";
    struct Case {
        const char* name;
        const char* roster;
        std::string preview_warning, run_warning, done;  // empty: no such line
    };
    // The cases sit on both sides of the limit. With 4 users, losing 3 is more than half and is
    // warned about, while losing 2 is exactly half and passes without a word. An empty roster has
    // its own wording instead of the "more than half" one.
    const Case cases[] = {
        {"empty", "[]",
         "The roster is empty: a run would delete all 4 users on the terminal" + faces +
             "check it before a run.",
         "The roster is empty: all 4 users on the terminal are deleted" + faces +
             "check it if this is not meant.",
         "4 users were deleted because the roster was empty: if that was not meant, correct INSPATH and run "
         "the "
         "tool again (their fingerprints and faces must be enrolled again)"},
        {"three of four go", R"([{"badgenumber": "1", "name": "One"}])",
         "The roster leaves out 3 of the terminal's 4 users (more than half): a run would delete them" +
             faces + "check it before a run.",
         "The roster leaves out 3 of the terminal's 4 users (more than half): they are deleted" + faces +
             "check it if this is not meant.",
         "3 users were deleted because the roster left out more than half of the terminal's users: if that "
         "was "
         "not meant, correct INSPATH and run the tool again (their fingerprints and faces must be enrolled "
         "again)"},
        {"two of four go", R"([{"badgenumber": "1", "name": "One"}, {"badgenumber": "2", "name": "Two"}])",
         "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The real run at the end of a case deletes users, so each case starts again with all
        // four.
        start_terminal({sim_user(1, "1", "One"), sim_user(2, "2", "Two"), sim_user(3, "3", "Three"),
                        sim_user(4, "4", "Four")});
        set_roster(c.roster);
        const auto preview = run(rosterpush, {}, {"--dry-run"});
        EXPECT_EQ(preview.exit_status, 0);
        const auto preview_lines = lines_of(preview.output);
        // The warning is read at index 2, behind the preview heading and the connected line.
        ASSERT_GE(preview_lines.size(), 3u) << preview.output;
        // For a case without a warning the whole output is searched for the warning sign, so one
        // printed at an unexpected place is caught too.
        if (c.preview_warning.empty()) {
            EXPECT_EQ(preview.output.find(u8"\u26A0"), std::string::npos) << preview.output;
        } else {
            EXPECT_EQ(preview_lines[2], u8"\u26A0 [preview] " + c.preview_warning);
        }

        const auto result = run(rosterpush);
        EXPECT_EQ(result.exit_status, 0) << "the mirror is what was asked for";
        const auto lines = lines_of(result.output);
        ASSERT_GE(lines.size(), 3u) << result.output;
        if (c.run_warning.empty()) {
            EXPECT_EQ(result.output.find(u8"\u26A0"), std::string::npos) << result.output;
            // What follows checks the places of the two warnings, which this case does not have.
            continue;
        }
        // The run prints no preview heading, so its warning is at index 1, one place earlier than
        // in the preview.
        EXPECT_EQ(lines[1], u8"\u26A0 " + c.run_warning) << "before the first deletion";
        EXPECT_EQ(lines[2].rfind(u8"\U0001F5D1 Deleted old user: ", 0), 0u);
        EXPECT_EQ(lines.back(), u8"\u26A0 " + c.done);
        EXPECT_EQ(lines[lines.size() - 2].rfind(u8"\U0001F4CB ", 0), 0u) << "after the totals";
    }
}

TEST_F(RosterTool, MirrorsTheRosterOntoTheTerminal) {
    // Each user stands for one situation: 1001 is rewritten, 0042 differs from the roster's 42
    // only by zeros, 2002 is left out of the roster, 3003 is on the terminal twice, 4004 is in the
    // roster twice, and 8008 gets a card number that cannot be written.
    start_terminal({
        sim_user(1, "1001", "Ana", 14, "9876", 3, 555),
        sim_user(2, "0042", "Old Zero"),
        sim_user(3, "2002", "Gone", 0, "", 1, 8),
        sim_user(4, "3003", "Dup A"),
        sim_user(5, "3003", "Dup B", 2, "11", 4, 9),
        sim_user(6, "4004", "Twice", 0, "", 2, 0),
        sim_user(7, "8008", "Keeps Card", 0, "", 5, 31),
    });
    // The entries mix the forms a badge or card may take: a badge as a number or as text, and a
    // card that is missing, empty, zero, padded with zeros, not a number, or too large for 32
    // bits. The 12-digit badge is one the terminal cannot take.
    set_roster(R"([
        {"badgenumber": "1001", "name": "Ana Maria", "cardno": "777", "grade": 7},
        {"badgenumber": 42, "name": "Forty Two", "cardno": 4200},
        {"badgenumber": "3003", "name": "Dup New"},
        {"badgenumber": "4004", "name": "Twice One", "cardno": ""},
        {"badgenumber": "4004", "name": "Twice Two", "cardno": 0},
        {"badgenumber": "5005", "name": "New Twin"},
        {"badgenumber": "5005", "name": "New Twin"},
        {"badgenumber": "6006", "name": null, "cardno": "0012"},
        {"badgenumber": "7007", "name": "Bad Card", "cardno": "12ab"},
        {"badgenumber": "123456789012", "name": "Long Badge"},
        {"badgenumber": "8008", "name": "Too Big", "cardno": "99999999999"}
    ])");

    const auto result = run(rosterpush);
    // The status tells that something failed, not how much: three entries fail here, and another
    // test in this file has six failures with the same status.
    EXPECT_EQ(result.exit_status, 3) << "completed, but some entries failed";
    // Deletions come first, in the terminal's order, then every roster entry in the roster's order
    // with failures in their own place. The totals account for all 11 entries: 4 updated, 4
    // inserted and 3 failed.
    expect_lines(result.output, {
                                    connected_line(),
                                    u8"\U0001F5D1 Deleted old user: 0042 - Old Zero",
                                    u8"\U0001F5D1 Deleted old user: 2002 - Gone",
                                    u8"\U0001F504 Updated: 1001 - Ana Maria",
                                    u8"\u2795 Inserted: 42 - Forty Two",
                                    u8"\U0001F504 Updated: 3003 - Dup New",
                                    u8"\U0001F504 Updated: 4004 - Twice One",
                                    u8"\U0001F504 Updated: 4004 - Twice Two",
                                    u8"\u2795 Inserted: 5005 - New Twin",
                                    u8"\u2795 Inserted: 5005 - New Twin",
                                    u8"\u2795 Inserted: 6006 - ",
                                    u8"\u274C Insert failed for 7007: *",
                                    u8"\u274C Insert failed for 123456789012: *",
                                    u8"\u274C Update failed for 8008: *",
                                    completed,
                                    totals_line(2, 4, 4, 3),
                                });

    // Slots 1 to 7 held the users at the start, so a uid in that range means an old user and any
    // other uid a new one. This also requires that new users do not take slots 2 and 3, which the
    // deletions freed.
    std::map<int, zksim::SimUser> kept;
    // A multimap, because badge 5005 is inserted twice and both users must be counted.
    std::multimap<std::string, zksim::SimUser> added;
    for (const auto& user : terminal_->users()) {
        if (user.uid >= 1 && user.uid <= 7) {
            kept[user.uid] = user;
        } else {
            added.emplace(user.user_id, user);
        }
    }
    // Rewritten with the roster's name and card, privilege and password kept, group cleared.
    ASSERT_EQ(kept.count(1), 1u);
    EXPECT_EQ(kept[1].user_id, "1001");
    EXPECT_EQ(kept[1].name, "Ana Maria");
    EXPECT_EQ(kept[1].privilege, 14);
    EXPECT_EQ(kept[1].password, "9876");
    // The user was in group 3 before; a rewritten user ends up in group 1, the same group a new
    // user gets.
    EXPECT_EQ(kept[1].group, 1);
    EXPECT_EQ(kept[1].card, 777u);
    // Leading zeros are another enrolment number: deleted, and 42 inserted anew.
    EXPECT_EQ(kept.count(2), 0u);
    EXPECT_EQ(kept.count(3), 0u);
    // Of two users with one user_id both stay and only the later one is rewritten.
    ASSERT_EQ(kept.count(4), 1u);
    EXPECT_EQ(kept[4].name, "Dup A");
    ASSERT_EQ(kept.count(5), 1u);
    EXPECT_EQ(kept[5].name, "Dup New");
    EXPECT_EQ(kept[5].privilege, 2);
    EXPECT_EQ(kept[5].password, "11");
    EXPECT_EQ(kept[5].group, 1);
    // The roster entry has no cardno, so the old card 9 is cleared rather than kept.
    EXPECT_EQ(kept[5].card, 0u);
    // A badge twice in the roster is written twice; the last write stays.
    ASSERT_EQ(kept.count(6), 1u);
    EXPECT_EQ(kept[6].name, "Twice Two");
    EXPECT_EQ(kept[6].group, 1);
    // A write the terminal cannot take leaves the user as it was.
    ASSERT_EQ(kept.count(7), 1u);
    // The refused card number holds back the whole entry: the new name "Too Big" is not written
    // either.
    EXPECT_EQ(kept[7].name, "Keeps Card");
    EXPECT_EQ(kept[7].card, 31u);
    EXPECT_EQ(kept[7].group, 5);
    // Seven users at the start less the two deleted ones.
    EXPECT_EQ(kept.size(), 5u);

    // The three refused entries must leave nothing behind: of the seven entries for badges not on
    // the terminal 42, 5005 twice and 6006 arrive, while 7007 and 123456789012 do not.
    ASSERT_EQ(added.size(), 4u);
    ASSERT_EQ(added.count("42"), 1u);
    const auto& forty_two = added.find("42")->second;
    EXPECT_EQ(forty_two.name, "Forty Two");
    EXPECT_EQ(forty_two.card, 4200u);
    EXPECT_EQ(forty_two.privilege, 0);
    EXPECT_EQ(forty_two.password, "");
    EXPECT_EQ(forty_two.group, 1);
    EXPECT_EQ(added.count("5005"), 2u);
    ASSERT_EQ(added.count("6006"), 1u);
    EXPECT_EQ(added.find("6006")->second.name, "");
    // Leading zeros do not count in a card number, so "0012" is card 12, while in a badge they
    // make a different person, as with 0042 and 42.
    EXPECT_EQ(added.find("6006")->second.card, 12u);
    std::vector<int> uids;
    for (const auto& [id, user] : added) uids.push_back(user.uid);
    // Sorting puts equal slots side by side, which adjacent_find needs, and brings the lowest slot
    // to the front for the check that none is 0.
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(std::adjacent_find(uids.begin(), uids.end()), uids.end()) << "two new users share a slot";
    EXPECT_GT(uids.front(), 0);

    const auto stats = terminal_->stats();
    EXPECT_FALSE(stats.disabled);
    // The terminal is disabled once for the whole run, not once for each change, and is enabled
    // again at the end.
    EXPECT_EQ(stats.disable_count, 1);
}

TEST_F(RosterTool, RosterAnswersDecideWhetherAnythingChanges) {
    // One answer of the service, with the lines it must cause after the connected line and the
    // user_ids that must be left on the terminal, in sorted order.
    struct Case {
        const char* label;
        int status;
        std::string body;
        std::string content_type;
        std::vector<std::string> lines_after_connected;
        std::vector<std::string> user_ids_after;
    };
    const std::string html = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>";
    const std::string object = R"({"error": "unknown account"})";
    // The body decides, not the HTTP status: a valid array sent with status 500 is mirrored like
    // any other, while a page or an object changes nothing. Elements are counted from 1, and one
    // bad element rejects the whole roster even after good ones. User 1 staying in those cases
    // shows that the check is finished before the first deletion.
    const Case cases[] = {
        {"empty roster",
         200,
         "[]",
         "application/json",
         {u8"\u26A0 The roster is empty: all 2 users on the terminal are deleted*",
          u8"\U0001F5D1 Deleted old user: 1 - One", u8"\U0001F5D1 Deleted old user: 2 - Two", completed,
          totals_line(2, 0, 0, 0), u8"\u26A0 2 users were deleted because the roster was empty*"},
         {}},
        {"error status with a roster",
         500,
         R"([{"badgenumber": "2", "name": "Two"}])",
         "application/json",
         {u8"\U0001F5D1 Deleted old user: 1 - One", u8"\U0001F504 Updated: 2 - Two", completed,
          totals_line(1, 1, 0, 0)},
         {"2"}},
        {"html error page",
         502,
         html,
         "text/html",
         {u8"\u274C Error: the roster answer (HTTP 502, " + std::to_string(html.size()) +
              " bytes) is not JSON (syntax error at byte 1); it begins: <!DOCTYPE html><html><body><h1>502 "
              "Bad "
              "Gateway</h1></body></...",
          nothing_changed},
         {"1", "2"}},
        {"not an array",
         200,
         object,
         "application/json",
         {u8"\u274C Error: the roster answer (HTTP 200, " + std::to_string(object.size()) +
              " bytes) is a JSON object, expected an array of people",
          nothing_changed},
         {"1", "2"}},
        {"an element without a badge after good ones",
         200,
         R"([{"badgenumber": "2"}, {"badgenumber": "3"}, {"name": "Nobody"}])",
         "application/json",
         {u8"\u274C Error: roster element 3 of 3 has no badgenumber", nothing_changed},
         {"1", "2"}},
        {"an element that is no object",
         200,
         R"([{"badgenumber": "2"}, "3"])",
         "application/json",
         {u8"\u274C Error: roster element 2 of 2 is a JSON string, expected an object", nothing_changed},
         {"1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        start_terminal({sim_user(1, "1", "One"), sim_user(2, "2", "Two")});
        set_roster(c.body, c.status, c.content_type);
        const auto result = run(rosterpush);
        // A case expects success exactly when its lines hold the completion line, so the exit
        // status needs no field of its own.
        const bool done = std::find(c.lines_after_connected.begin(), c.lines_after_connected.end(),
                                    completed) != c.lines_after_connected.end();
        EXPECT_EQ(result.exit_status, done ? 0 : 1);
        std::vector<std::string> expected{connected_line()};
        expected.insert(expected.end(), c.lines_after_connected.begin(), c.lines_after_connected.end());
        expect_lines(result.output, expected);

        std::vector<std::string> ids;
        for (const auto& user : terminal_->users()) ids.push_back(user.user_id);
        // The order in which the terminal lists its users does not matter here, only which of them
        // are left.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.user_ids_after);
        EXPECT_FALSE(terminal_->stats().disabled);
        terminal_->stop();
    }
}

// Control bytes from the roster would act on the operator's console: they
// are printed as escapes, in the run and in the preview. An entry the
// terminal cannot hold as given (a badge that is no printable ASCII, a
// control byte in a name) is refused, nothing of it is sent, and the others
// go on; a terminal user whose user_id is such a badge stays.
TEST_F(RosterTool, EntriesTheTerminalCannotHoldAreRefusedOneByOne) {
    // The second user's id ends in an escape byte and matches a roster badge, so that entry counts
    // as an update and fails as one. The user must be neither deleted nor rewritten.
    start_terminal(
        {sim_user(1, "1", "One"), sim_user(2, "5\x1b", "Odd Id", 0, "", 4), sim_user(3, "3", "Three")});
    // In this raw string the backslash sequences reach the JSON parser as written, and it turns
    // them into the real bytes, among them a zero byte in the middle of a name.
    set_roster(R"([{"badgenumber": "1", "name": "Tab\tOne"},
                   {"badgenumber": "10\u001b[0m2", "name": "Escape"},
                   {"badgenumber": "9009", "name": "A\u0000B\u001b[2J\u007f"},
                   {"badgenumber": "7\u0007", "name": "Bell"},
                   {"badgenumber": "J\u00e9", "name": "Accent"},
                   {"badgenumber": "5\u001b", "name": "Odd Id"},
                   {"badgenumber": "3", "name": "Three B"},
                   {"badgenumber": "2002", "name": "Good"}])");
    // The port is known only once the terminal is running, so this part of each message is put
    // together here.
    const std::string terminal = "terminal 127.0.0.1:" + std::to_string(terminal_->port()) + ": ";
    const std::string badge_fix = "; correct this person's badgenumber in the roster on the service";
    const std::string name_fix = "; correct this person's name in the roster on the service";
    const std::string ascii_rule =
        "; the terminal keeps an enrolment number as printable ASCII (letters, digits, punctuation and "
        "blanks)";
    const std::string name_rule = "; a name on the terminal cannot hold one";
    // One refused entry: whether its badge is already on the terminal, which chooses "Update" or
    // "Insert", and the texts the message must show.
    struct Refusal {
        bool update;
        std::string badge;  // as shown
        std::string reason;
    };
    // Byte positions count from 1 and only the first bad byte is named: in "A\x00B\x1b[2J\x7f"
    // that is the zero byte at 2, though two more follow. The accented letter is two bytes in
    // UTF-8, so the message names 0xC3, the first of them, and prints the letter itself unescaped.
    const Refusal refusals[] = {
        {true, "1", "name 'Tab\\x09One' has a control byte (0x09) at byte 4" + name_rule + name_fix},
        {false, "10\\x1b[0m2",
         "user_id '10\\x1b[0m2' has a control byte (0x1B) at byte 3" + ascii_rule + badge_fix},
        {false, "9009",
         "name 'A\\x00B\\x1b[2J\\x7f' has a control byte (0x00) at byte 2" + name_rule + name_fix},
        {false, "7\\x07", "user_id '7\\x07' has a control byte (0x07) at byte 2" + ascii_rule + badge_fix},
        {false, "J\xC3\xA9",
         "user_id 'J\xC3\xA9' has a byte outside ASCII (0xC3) at byte 2" + ascii_rule + badge_fix},
        {true, "5\\x1b", "user_id '5\\x1b' has a control byte (0x1B) at byte 2" + ascii_rule + badge_fix},
    };
    // The run's lines, or the preview's, for the refusals, then `rest`.
    auto with_refusals = [&](bool preview, std::vector<std::string> head,
                             const std::vector<std::string>& rest) {
        for (const Refusal& r : refusals) {
            head.push_back(
                u8"\u274C " + std::string(preview ? "[preview] " : "") + (r.update ? "Update" : "Insert") +
                (preview ? " would fail for " : " failed for ") + r.badge + ": " + terminal + r.reason);
        }
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };

    const auto preview = run(rosterpush, {}, {"--dry-run"});
    // A preview that foresees failures still exits with 0, while the run that meets them exits
    // with 3.
    EXPECT_EQ(preview.exit_status, 0);
    expect_lines(
        preview.output,
        with_refusals(true, {u8"\U0001F50E Preview: *", connected_line()},
                      {u8"\U0001F504 [preview] Would update: 3 - Three B",
                       u8"\u2795 [preview] Would insert: 2002 - Good",
                       u8"\U0001F50E Preview: a run would make 0 deletions, 1 rewrite and 1 insertion "
                       u8"and fail for 6 entries; nothing was changed"}));

    const auto result = run(rosterpush);
    EXPECT_EQ(result.exit_status, 3);
    expect_lines(result.output,
                 with_refusals(false, {connected_line()},
                               {u8"\U0001F504 Updated: 3 - Three B", u8"\u2795 Inserted: 2002 - Good",
                                completed, totals_line(0, 1, 1, 6)}));
    std::map<std::string, std::string> names;
    for (const auto& user : terminal_->users()) names[user.user_id] = user.name;
    // The map is keyed by the raw user_id, so the expected id holds the real escape byte and not
    // its printed form. Users 1 and 5 keep their old names.
    EXPECT_EQ(names, (std::map<std::string, std::string>{
                         {"1", "One"}, {"5\x1b", "Odd Id"}, {"3", "Three B"}, {"2002", "Good"}}));
    const auto& commands = terminal_->stats().commands;
    // Only the entries for 3 and 2002 may reach the terminal as writes. Counting the commands also
    // catches a refused entry that was sent and then turned down by the terminal.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), zk::wire::cmd_user_wrq), 2)
        << "a refused entry was sent";
    EXPECT_EQ(std::count(commands.begin(), commands.end(), zk::wire::cmd_delete_user), 0);
}

TEST_F(RosterTool, UnsetDeviceIpIsOneErrorLine) {
    // The terminal and the service are both running, so finding no contact with either shows that
    // the program stopped by itself.
    start_terminal({sim_user(1, "1", "One")});
    const auto result = run(rosterpush, {{"DEVICE_IP", ""}});
    // Settings errors have their own status, 2, apart from 1 for a run that could not go through
    // and 3 for one that completed with failed entries.
    EXPECT_EQ(result.exit_status, 2);
    expect_lines(result.output, {u8"\u274C Settings error: DEVICE_IP is empty or not set: write "
                                 u8"DEVICE_IP=<the terminal's address> into *"});
    EXPECT_TRUE(service_->requests().empty());
    EXPECT_EQ(terminal_->stats().connections, 0);
}

TEST_F(RosterTool, UnusableDevicePortStopsBeforeAnyContact) {
    start_terminal({sim_user(1, "1", "One")});
    // One value for each way to be wrong: not entirely a number, one above the largest port 65535,
    // and below zero.
    for (const std::string port : {"43a0", "65536", "-1"}) {
        SCOPED_TRACE(port);
        const auto result = run(facultypush, {{"DEVICE_PORT", port}});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_NE(result.output.find(u8"\u274C Settings error: "), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("DEVICE_PORT"), std::string::npos) << result.output;
        // The message must repeat the value that was given, so the operator can find it in the
        // settings.
        EXPECT_NE(result.output.find(port), std::string::npos) << result.output;
    }
    // Checked once after the loop, so it covers all three runs together.
    EXPECT_TRUE(service_->requests().empty());
    EXPECT_EQ(terminal_->stats().connections, 0);
    EXPECT_EQ(terminal_->users().size(), 1u);
}

}  // namespace
}  // namespace roster_e2e
