/*
 * Builds status files of sync as JSON and compares what the readers make of them with expected
 * texts: the table, the verdict with its number 0, 1 or 2, and the complaint about an unusable
 * file. The hand-written cases for table and verdict pass a fixed time along with the JSON, so
 * ages come out the same on every run. The file tests go through print_status, which is given no
 * time, and so use the real clock. Others fill a HealthBoard by its event calls and hand its
 * snapshot to the same readers, which ties what is written to what is accepted.
 */
#include "syncsvc/status_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "syncsvc/health.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// The table says what failed where, gives no sign of health before a
// terminal was reached, and shows a stopped sync's last states as the past.
TEST(StatusTable, FailuresWhereTheyHappenNoTickBeforeAnythingAndTheStoppedAsHistory) {
    const std::time_t now = 1'800'000'000;
    // Makes a file with one terminal, written at the very moment the table is asked for. Its age
    // is therefore 0 s, and the outcome depends on the state and the terminal alone.
    auto file = [&](const std::string& state, nlohmann::json terminal) {
        return nlohmann::json{{"written", "2027-01-15 09:00:00"},
                              {"written_epoch", static_cast<long long>(now)},
                              {"service", {{"state", state}, {"since", "2027-01-15 08:00:00"}}},
                              {"terminals", {{"10.0.0.5", terminal}}}};
    };
    // Only the upload side fails here: the listener is connected and consecutive_failures is 0, so
    // the 4 in the table can come from nothing but consecutive_upload_failures.
    const nlohmann::json uploads_failing = {
        {"listener", {{"state", "connected"}, {"since", "2027-01-15 08:00:01"}}},
        {"consecutive_failures", 0},
        {"consecutive_upload_failures", 4},
        {"last_upload", {{"time", "2027-01-15 08:59:00"}, {"status", 503}}}};
    const nlohmann::json starting = {{"listener", {{"state", "starting"}}}, {"consecutive_failures", 0}};
    // The first and last case share the same terminal, so their difference comes from the service
    // state alone. The two leading spaces in the last case's lacks matter: "was connected
    // 08:00:01" has a single space before "connected", so the search finds only a state shown as
    // present.
    const struct {
        const char* name;
        nlohmann::json status;
        std::vector<std::string> holds, lacks;
    } cases[] = {
        {"uploads failing",
         file("running", uploads_failing),
         {"  uploads 4  ", "\u26A0\uFE0F running, but failing"},
         {}},
        {"just started",
         file("running", starting),
         {"\u2139\uFE0F running, starting: 10.0.0.5 not reached yet"},
         {"\u2705"}},
        {"stopped",
         file("stopped", uploads_failing),
         {"sync is not running: the rows below are as it left them\n", "was connected 08:00:01",
          "\u274C not running: sync stopped at"},
         {"  connected 08:00:01"}},
    };
    // The parts are checked with EXPECT, so one run reports every missing or unwanted part of
    // every case, with the whole table beside it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = syncsvc::status_table(c.status, now);
        for (const auto& part : c.holds)
            EXPECT_NE(table.find(part), std::string::npos) << part << " in\n" << table;
        for (const auto& part : c.lacks)
            EXPECT_EQ(table.find(part), std::string::npos) << part << " in\n" << table;
    }
}

// What a monitoring check reads from sync --status: its exit status and last line.
TEST(StatusVerdict, HealthyFailingOrNotRunning) {
    const std::time_t now = 1'800'000'000;
    // The age is in seconds before now, and a negative one puts the writing in the future: -3600
    // gives a written_epoch one hour ahead.
    auto file = [&](const std::string& state, long long age, nlohmann::json terminal) {
        nlohmann::json status = {{"written_epoch", static_cast<long long>(now) - age},
                                 {"service", {{"state", state}, {"since", "2027-01-15 08:00:00"}}},
                                 {"terminals", {{"10.0.0.5", terminal}}}};
        // The reason is added for this state alone, as the verdict for a failed start ends with
        // it.
        if (state == "start failed") status["service"]["reason"] = "no usable DEVICE_IP";
        return status;
    };
    // Each of these terminals differs from the good one in one respect, so the part named in
    // brackets by the verdict has a single cause. Three failures in a row with a 200 for the last
    // upload blame the terminal, while a 401 with no failures blames its uploads.
    const nlohmann::json good = {{"consecutive_failures", 0}, {"last_upload", {{"status", 200}}}};
    const nlohmann::json down = {{"consecutive_failures", 3}, {"last_upload", {{"status", 200}}}};
    const nlohmann::json refused = {{"consecutive_failures", 0}, {"last_upload", {{"status", 401}}}};
    // No status exists when the service never answered. The error member alone has to count as a
    // failed upload.
    const nlohmann::json unreachable = {{"consecutive_failures", 0},
                                        {"last_upload", {{"error", "no answer from the service"}}}};
    // Just started: the listener has not connected, no pass ended, nothing uploaded.
    const nlohmann::json starting = {{"listener", {{"state", "starting"}}}, {"consecutive_failures", 0}};
    // The listener is still connecting, but a finished pass shows that the terminal was reached.
    // The expected verdict is therefore the plain "running", not the "starting" of the case
    // before, even with 0 records and no upload yet.
    const nlohmann::json first_pass = {{"listener", {{"state", "connecting"}}},
                                       {"last_pass", {{"started", "x"}, {"finished", "y"}, {"records", 0}}}};
    // The verdict is 0 for working or starting, 1 for running but failing and 2 for not running. A
    // reason ending in * gives only the beginning of the expected text. Ages are shown in a
    // fitting unit: 600 s is 10 min, 3 * 86400 s is 3 days. A file 3 s ahead of the clock still
    // passes, one 3600 s ahead does not.
    const struct {
        nlohmann::json status;
        int verdict;
        std::string reason;
    } cases[] = {
        {file("running", 3, good), 0, "running: every terminal and its uploads work"},
        {file("running", 3, starting), 0, "running, starting: 10.0.0.5 not reached yet"},
        {file("running", 3, first_pass), 0, "running: every terminal and its uploads work"},
        {file("running", 3, down), 1, "running, but failing: 10.0.0.5 (the terminal)"},
        {file("running", 3, refused), 1, "running, but failing: 10.0.0.5 (its uploads)"},
        {file("running", 3, unreachable), 1, "running, but failing: 10.0.0.5 (its uploads)"},
        {file("running", 600, good), 2, "not running: the file was last written 10 min ago*"},
        {file("running", 3 * 86400, good), 2, "not running: the file was last written 3 days ago*"},
        {file("stopped", 3, good), 2, "not running: sync stopped at 2027-01-15 08:00:00"},
        {file("start failed", 3, good), 2,
         "not running: the start at 2027-01-15 08:00:00 failed: no usable DEVICE_IP"},
        // A running sync rewrites the file by this clock: one an hour ahead is not being rewritten.
        {file("running", -3600, good), 2, "not running: the file's time is 60 min ahead of this PC's clock*"},
        {file("running", -3, good), 0, "running: every terminal and its uploads work"},
        {{{"written_epoch", now}, {"terminals", "x"}}, 2, "the status file cannot be read: terminals is*"},
    };
    for (const auto& c : cases) {
        const auto verdict = syncsvc::status_verdict(c.status, now);
        EXPECT_EQ(verdict.status, c.verdict) << c.reason;
        if (c.reason.back() == '*') {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means that the reason begins with the expected text less its star. The test of the
            // last character needs every reason in the table to be non-empty.
            EXPECT_EQ(verdict.reason.rfind(c.reason.substr(0, c.reason.size() - 1), 0), 0u) << verdict.reason;
        } else {
            EXPECT_EQ(verdict.reason, c.reason);
        }
    }
}

// A pushing terminal fails the run's verdict when it falls silent for more
// than three poll delays, when its last batch was not acknowledged, and when
// it has not called three poll delays after the start.
TEST(StatusVerdict, PushingTerminals) {
    const std::time_t now = 1'800'000'000;
    // The file was written now, at 09:00:00 local time; sync started `run_for` seconds before.
    auto file = [&](nlohmann::json push, const char* since = "2027-01-15 08:00:00") {
        // The length of the run comes from texts without a time zone: 09:00:00 less the default
        // 08:00:00 is the 60 min named by the last case. The null listener marks a terminal that
        // only pushes.
        return nlohmann::json{{"written", "2027-01-15 09:00:00"},
                              {"written_epoch", static_cast<long long>(now)},
                              {"service", {{"state", "running"}, {"since", since}}},
                              {"terminals", {{"10.0.0.5", {{"listener", nullptr}, {"push", push}}}}}};
    };
    // Makes the push member of a terminal whose last request came `ago` seconds before now.
    // Without a batch, last_batch is null, which must not count as one that was refused.
    auto called = [&](long long ago, nlohmann::json batch = nullptr) {
        return nlohmann::json{{"serial", "AB12"},
                              {"poll_delay_seconds", 30},
                              {"last_request_epoch", static_cast<long long>(now) - ago},
                              {"last_batch", batch}};
    };
    const nlohmann::json taken = {{"records", 128}, {"failed", 0}, {"acknowledged", true}};
    const nlohmann::json refused = {
        {"records", 128}, {"failed", 3}, {"acknowledged", false}, {"reason", "3 of 128 uploads failed"}};
    // With no last_request_epoch there is no silence to measure, so the wait is counted from the
    // start of sync instead.
    const nlohmann::json never = {{"poll_delay_seconds", 30}};
    // The limit is three delays of 30 s, and 90 s itself is still within it: a request 90 s ago
    // passes and one 91 s ago fails. A terminal that never called passes 60 s after the start and
    // fails after 3600 s.
    const struct {
        nlohmann::json status;
        int verdict;
        std::string reason;
    } cases[] = {
        {file(called(10, taken)), 0, "running: every terminal and its uploads work"},
        {file(called(90)), 0, "running: every terminal and its uploads work"},
        {file(called(91, taken)), 1,
         "running, but failing: 10.0.0.5 (silent for 91 s; it is told to poll every 30 s)"},
        {file(called(10, refused)), 1,
         "running, but failing: 10.0.0.5 (its last batch was not acknowledged: 3 of 128 uploads failed)"},
        // Started 60 s ago: within three polls a terminal may still be waiting to call again.
        {file(never, "2027-01-15 08:59:00"), 0, "running: every terminal and its uploads work"},
        {file(never), 1,
         "running, but failing: 10.0.0.5 (no request since sync started 60 min ago; check its Cloud Server "
         "Setting (sync --check shows what to enter))"},
    };
    for (const auto& c : cases) {
        const auto verdict = syncsvc::status_verdict(c.status, now);
        EXPECT_EQ(verdict.status, c.verdict) << c.reason;
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

// Every member sync writes, filled in, passes the check --status makes.
TEST(StatusFile, WhatSyncWritesIsReadable) {
    // The calls are spread over four terminals so that states which exclude each other, such as a
    // pass under way, one finished and one failed, all stand in one snapshot. A member newly
    // written by the board should be filled in here too, or the check is not tried on it.
    syncsvc::HealthBoard board;
    board.run_started();
    board.listener_reconnecting("10.0.0.5", 8);
    board.live_punch("10.0.0.5", "2027-01-15 08:00:00");
    board.pass_started("10.0.0.5");
    board.pass_progress("10.0.0.5", 3, 6);
    board.upload("10.0.0.5", {std::nullopt, "no answer from the service within 10 s", "", ""});
    board.failure("10.0.0.5", "listener: connection refused");
    board.clock_offset("10.0.0.5", -7200);
    board.pass_finished("10.0.0.6", 6, 5, 1);
    board.upload("10.0.0.6", {200, "", "", ""});
    board.pass_failed("10.0.0.7", "backfill: the terminal broke off");
    board.add_push_terminal("10.0.0.8", false, 30);
    board.push_request("10.0.0.8", "AB12", std::string("Ver 8.0.4"));
    // The counts agree with each other: 125 taken and 3 failed make the 128 records, and the 2
    // unreadable ones come on top.
    board.push_batch("10.0.0.8", {128, 125, 3, 2, false, "3 of 128 uploads failed"});
    board.add_push_terminal("10.0.0.6", true, 30);
    const nlohmann::json status = board.snapshot();
    // No value means that no problem was found. Otherwise the problem is printed with the whole
    // snapshot, which shows the member it names.
    EXPECT_EQ(syncsvc::status_file_problem(status, std::time(nullptr)), std::nullopt) << status.dump(2);
}

// Gives each test a folder of its own and runs print_status with string streams in place of the
// console, so that exit status, output and errors can be checked apart.
class StatusFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number keeps test processes running at the same time out of each other's
        // folders. Anything already under that name is removed, so a test starts with an empty
        // folder.
        folder_ = fs::temp_directory_path() / ("al-status-" + std::to_string(std::random_device{}()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    // Removes whatever a test left at its path, be it a file, a directory or a FIFO.
    void TearDown() override { fs::remove_all(folder_); }

    // sync --status on the file at `path`: its exit status, and what it wrote.
    int status_of(const fs::path& path) {
        std::ostringstream out_stream;
        std::ostringstream err_stream;
        const int exit_status = syncsvc::print_status(path, out_stream, err_stream);
        out = out_stream.str();
        err = err_stream.str();
        return exit_status;
    }

    fs::path folder_;
    // Both texts hold what the latest status_of call wrote; each call replaces them, so they must
    // be checked before the next one.
    std::string out;
    std::string err;
};

// A file --status cannot use is one line saying so, what is wrong and where,
// and exit status 2 (not running, to a monitoring check): never an abort,
// never "running" from a value it could not read.
TEST_F(StatusFiles, AFileItCannotUseIsNamedWithWhatIsWrongAndWhere) {
    // The file has to be recent by the real clock, because print_status is not given a time as
    // status_verdict is.
    const long long now = static_cast<long long>(std::time(nullptr));
    // A valid time, shared by the cases about other members, so that the fault each case is named
    // for is the only one in its contents.
    const std::string epoch = "\"written_epoch\": " + std::to_string(now);
    // A file sync could have written, with one terminal whose members are given.
    auto with_terminal = [&](const std::string& members) {
        // The three closing braces end the terminal, the terminals and the file, so `members` must
        // be the inside of an object, without braces of its own.
        return "{" + epoch + R"(, "service": {"state": "running"}, "terminals": {"10.0.0.5": {)" + members +
               "}}}";
    };
    // The JSON itself is valid and trailing spaces are allowed after it. As the spaces alone reach
    // the limit, the size is the only thing wrong.
    const std::string too_large =
        "{" + epoch + R"(, "terminals": {}})" + std::string(syncsvc::status_file_max_bytes, ' ');
    // A problem names the member by its path, then its value, then what was expected; a list or an
    // object is named by its kind, not written out. The order of checks shows too: terminals of a
    // wrong type is reported although written_epoch is missing as well. 18446744073709551615 is
    // the largest unsigned 64-bit number and would turn into -1 as a signed one, so "after this
    // PC's clock" proves that it was not converted that way.
    const struct {
        std::string contents;
        std::string problem;
    } cases[] = {
        {R"({"terminals": "x"})", R"(terminals is the text "x", not an object)"},
        {"[1,2]", "it holds a list, not the object of a status file"},
        {R"({"terminals": {"a": 5}})", R"(terminals["a"] is 5, not an object)"},
        {R"({"terminals": {}})", "it has no written_epoch, the time it was written"},
        {"{" + epoch + "}", "it has no member terminals (the terminals sync watches)"},
        {R"({"written_epoch": -9223372036854775808, "terminals": {}})",
         "written_epoch is -9223372036854775808, before 1970"},
        {R"({"written_epoch": -1, "terminals": {}})", "written_epoch is -1, before 1970"},
        {R"({"written_epoch": 18446744073709551615, "terminals": {}})",
         "written_epoch is 18446744073709551615, more than a day after this PC's clock: check the clock of "
         "this "
         "PC"},
        {R"({"written_epoch": )" + std::to_string(now + 2 * 24 * 3600) + R"(, "terminals": {}})",
         "written_epoch is " + std::to_string(now + 2 * 24 * 3600) +
             ", more than a day after this PC's clock: check the clock of this PC"},
        {R"({"written_epoch": ")" + std::to_string(now) + R"(", "terminals": {}})",
         "written_epoch is the text \"" + std::to_string(now) +
             "\", not a whole number of seconds since 1970"},
        {R"({"written_epoch": 1.8e9, "terminals": {}})",
         "written_epoch is the number 1800000000.0, not a whole number of seconds since 1970"},
        {with_terminal(R"("consecutive_failures": "3")"),
         R"(terminals["10.0.0.5"].consecutive_failures is the text "3", not a whole number, 0 or more)"},
        {with_terminal(R"("consecutive_failures": -1)"),
         R"(terminals["10.0.0.5"].consecutive_failures is -1, out of range: a whole number, 0 or more)"},
        {with_terminal(R"("consecutive_failures": true)"),
         R"(terminals["10.0.0.5"].consecutive_failures is true, not a whole number, 0 or more)"},
        {with_terminal(R"("clock_offset_seconds": -9223372036854775808)"),
         R"(terminals["10.0.0.5"].clock_offset_seconds is -9223372036854775808, out of range: a whole number from )"
         R"(-3162240000 to 3162240000)"},
        {with_terminal(R"("last_upload": {"status": "200"})"),
         R"(terminals["10.0.0.5"].last_upload.status is the text "200", not a whole number from 0 to 999)"},
        {with_terminal(R"("last_pass": {"records": 18446744073709551615})"),
         R"(terminals["10.0.0.5"].last_pass.records is 18446744073709551615, out of range: a whole number, 0 or )"
         R"(more)"},
        {with_terminal(R"("last_pass": {"done": [1, 2]})"),
         R"(terminals["10.0.0.5"].last_pass.done is a list, not a whole number, 0 or more)"},
        {with_terminal(R"("listener": "connected")"),
         R"(terminals["10.0.0.5"].listener is the text "connected", not an object)"},
        {with_terminal(R"("last_error": {"text": {"a": 1}})"),
         R"(terminals["10.0.0.5"].last_error.text is an object, not a text)"},
        {"{" + epoch + R"(, "service": {"state": 1}, "terminals": {}})", "service.state is 1, not a text"},
        {with_terminal(R"("push": {"last_batch": {"acknowledged": "yes"}})"),
         R"(terminals["10.0.0.5"].push.last_batch.acknowledged is the text "yes", not true or false)"},
        {with_terminal(R"("push": {"poll_delay_seconds": 0})"),
         R"(terminals["10.0.0.5"].push.poll_delay_seconds is 0, out of range: a whole number from 1 to 86400)"},
        {with_terminal(R"("push": [])"), R"(terminals["10.0.0.5"].push is a list, not an object)"},
        {with_terminal(R"("last_pass": {"records": {"a": {"b": [[[[1]]]]}}})"),
         R"(terminals["10.0.0.5"].last_pass.records is an object, not a whole number, 0 or more)"},
        {"{" + epoch + R"(, "terminals": {)",
         "it is not JSON: the file is cut off or was not written by sync (parse error at line 1, column*"},
        {"{" + epoch + R"(, "terminals": {}, "x": 1e400})",
         "it holds a number out of range (number overflow parsing '1e400')"},
        {too_large, "it is " + std::to_string(too_large.size()) + " bytes, more than the " +
                        std::to_string(syncsvc::status_file_max_bytes) +
                        " bytes a status file of sync can be"},
    };
    const fs::path path = folder_ / "status.json";
    const std::string note = "; sync replaces this file every 5 s while it runs here";
    for (const auto& c : cases) {
        // Cut to 120 characters because the oversized case would otherwise fill the log with
        // spaces.
        SCOPED_TRACE(c.contents.substr(0, 120));
        {
            // The inner block closes the file before it is read; without it, contents could still
            // sit in the stream's buffer. Binary mode keeps the bytes as given, and trunc drops
            // those of the case before.
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << c.contents;
        }
        // Stops the test if the file is not on disk in full, since a short write would be reported
        // as cut-off JSON and hide the case's own problem.
        ASSERT_EQ(fs::file_size(path), c.contents.size());
        EXPECT_EQ(status_of(path), syncsvc::status_not_running);
        EXPECT_EQ(out, "");
        // Joining a u8 literal to a std::string compiles up to C++17, where such a literal is made
        // of plain char; from C++20 it is char8_t and does not.
        const std::string head = u8"\u274C " + path.string() + " cannot be read: ";
        if (c.problem.back() == '*') {
            // A starred problem is compared up to its star and without the note, because the JSON
            // library words the rest. The others must be followed directly by the note.
            EXPECT_EQ(err.rfind(head + c.problem.substr(0, c.problem.size() - 1), 0), 0u) << err;
        } else {
            EXPECT_EQ(err.rfind(head + c.problem + note, 0), 0u) << err;
        }
    }
}

// What is no file is named at once: a FIFO would hold --status until something wrote into it.
TEST_F(StatusFiles, WhatIsNotAFileIsNamedWithoutWaiting) {
    const fs::path path = folder_ / "status.json";
    // A directory is the kind of non-file that can be made on every platform, so this half also
    // runs on Windows.
    fs::create_directory(path);
    EXPECT_EQ(status_of(path), syncsvc::status_not_running);
    EXPECT_EQ(err.rfind(u8"\u274C " + path.string() + " cannot be read: it is not a file; ", 0), 0u) << err;
#ifndef _WIN32
    // mkfifo fails if the name is taken, so the directory has to go first.
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer, and none comes here. If print_status opened
    // the path before looking at its kind, this test would hang instead of failing.
    EXPECT_EQ(status_of(path), syncsvc::status_not_running);
    EXPECT_EQ(err.rfind(u8"\u274C " + path.string() + " cannot be read: it is not a file; ", 0), 0u) << err;
#endif
}

// What the board writes for pushing terminals reads back as their own table:
// a push-only terminal has no listener, and a batch not acknowledged shows
// with its reason.
TEST_F(StatusFiles, PushingTerminalsAreShownInATableOfTheirOwn) {
    syncsvc::HealthBoard board;
    board.run_started();
    board.add_push_terminal("10.0.0.8", false, 30);
    board.push_request("10.0.0.8", "AB12", std::string("Ver 8.0.4"));
    // This batch is the only failure on the board, so it alone accounts for the failing verdict
    // below. The terminal added next is connected and has no errors.
    board.push_batch("10.0.0.8", {128, 125, 3, 2, false, "3 of 128 uploads failed"});
    board.add_terminal("10.0.0.5");
    board.listener_connected("10.0.0.5");
    const fs::path path = folder_ / "status.json";
    // Writing the file and reading it back covers both directions, unlike the tests that pass JSON
    // straight to the readers.
    syncsvc::write_status_file(board.snapshot(), path);

    EXPECT_EQ(status_of(path), syncsvc::status_failing) << out << err;
    // The parts follow the report: the terminal's row, the header of the pushing table, the batch
    // in its row, the reason on a line of its own and the verdict. Runs of spaces belong to the
    // column layout, so a changed width breaks these texts.
    for (const std::string part :
         {"10.0.0.8  push only", "PUSHING   SERIAL  FIRMWARE   LAST REQUEST  LAST BATCH",
          " 128 rec NOT acknowledged (3 failed), 2 unreadable\n", "10.0.0.8 last batch ",
          ": 3 of 128 uploads failed\n",
          "running, but failing: 10.0.0.8 (its last batch was not acknowledged: 3 of 128 uploads failed)"}) {
        EXPECT_NE(out.find(part), std::string::npos) << "missing '" << part << "' in:\n" << out;
    }
    EXPECT_EQ(out.find("PUSHING   SERIAL  FIRMWARE   LAST REQUEST  LAST BATCH\n10.0.0.5"), std::string::npos)
        << "a polled-only terminal is listed among the pushing ones:\n"
        << out;
}

}  // namespace
