// Uploads: what the service receives, what the log shows, and failures of the service.
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "sync_fixture.hpp"
#include "zk/wire_constants.hpp"

namespace sync_e2e {
namespace {

// Gives "<absent>" for a missing header, so that a header sent with an empty value, as x-api-key
// is below, can be told from one not sent. The count check does not end the function, so the
// lookup still has to handle a missing name.
std::string header(const localsvc::ReceivedRequest& r, const std::string& name) {
    EXPECT_EQ(r.headers.count(name), 1u) << name;
    auto it = r.headers.find(name);
    return it == r.headers.end() ? "<absent>" : it->second;
}

// Tells from the commands the simulator has received whether the listener has asked for live
// events. The test polls this before it injects a punch, as "connected" for the backfill worker
// alone would not show it.
bool registered_for_events(const zksim::Simulator& t) {
    const auto commands = t.stats().commands;
    return std::find(commands.begin(), commands.end(), zk::wire::cmd_reg_event) != commands.end();
}

TEST_F(SyncService, BackfillAndLivePunchesArriveWithExactBodyHeadersAndLogLines) {
    zksim::SimulatorConfig config;
    config.attendance = {
        punch(1, "1001", at(8, 0, 0), 1, 0),  // punch 0 falls through to the verify code
        punch(2, "1002", at(8, 1, 0), 1, 2), punch(3, "1003", at(8, 2, 0), 0, 0),  // no event code at all
        punch(0, "", at(8, 3, 0), 1, 1),  // no person: dropped silently
    };
    auto& terminal = start_terminal(config);
    start_sync(env_for_terminals("INSPATH=abc\nAPI_KEY=\n"));

    // The count is of what the terminal holds, so the record without a person is in it; only three
    // uploads follow from these four records.
    ASSERT_TRUE(wait_for("[127.0.0.1] OLD_SYNC found 4 records")) << output();
    // The live punch is injected only after all three backfill uploads have arrived. That fixes
    // the order of the requests, which are compared with the bodies by index below.
    ASSERT_TRUE(service_->wait_for_requests(3, 30)) << output();
    ASSERT_TRUE(e2e::poll_until(30, [&] { return registered_for_events(terminal); })) << output();
    // Here the punch code is 1 and the verify code 15, and the event must be 1: a punch code other
    // than 0 wins. The first record has punch 0 and verify 1, and gets its event 1 from the verify
    // code.
    terminal.inject_punch(punch(1, "1001", at(9, 0, 0), 15, 1));
    ASSERT_TRUE(service_->wait_for_requests(4, 30)) << output();
    ASSERT_TRUE(wait_count("] API 200 ", 4)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    const auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::vector<std::string> bodies = {
        R"({"uid": "1001", "timestamp": "2026-03-04 08:00:00", "event": "1", "device_ip": "127.0.0.1"})",
        R"({"uid": "1002", "timestamp": "2026-03-04 08:01:00", "event": "2", "device_ip": "127.0.0.1"})",
        R"({"uid": "1003", "timestamp": "2026-03-04 08:02:00", "event": null, "device_ip": "127.0.0.1"})",
        R"({"uid": "1001", "timestamp": "2026-03-04 09:00:00", "event": "1", "device_ip": "127.0.0.1"})",
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/?insPath=abc");
        EXPECT_EQ(requests[i].body, bodies[i]);
        EXPECT_EQ(header(requests[i], "x-api-key"), "");  // sent although empty
        EXPECT_EQ(header(requests[i], "content-type"), "application/json");
    }

    const std::string out = output();
    // A record without an event code reads "None" in the log but null in the JSON body. The
    // dropped record has no line here either.
    EXPECT_EQ(
        messages_starting(out, "[127.0.0.1] OLD_SYNC -> "),
        (std::vector<std::string>{"[127.0.0.1] OLD_SYNC -> uid:1001 time:2026-03-04 08:00:00 event:1",
                                  "[127.0.0.1] OLD_SYNC -> uid:1002 time:2026-03-04 08:01:00 event:2",
                                  "[127.0.0.1] OLD_SYNC -> uid:1003 time:2026-03-04 08:02:00 event:None"}));
    EXPECT_EQ(messages_starting(out, "[127.0.0.1] LIVE -> "),
              (std::vector<std::string>{"[127.0.0.1] LIVE -> uid:1001 time:2026-03-04 09:00:00 event:1"}));
    EXPECT_EQ(messages_starting(out, "[127.0.0.1] API "),
              std::vector<std::string>(4, "[127.0.0.1] API 200 {\"status\":\"ok\"}"));

    const auto all = messages_of(out);
    // The path is resolved first, so that a symbolic link on the way to the folder does not make
    // the expected text differ from the logged one.
    const std::string env_path = e2e::target_path(std::filesystem::canonical(exe_dir_->path()) / ".env");
    // Guards the fixed positions below: with five entries the first three and the last two exist
    // and do not overlap.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0], "Loading ENV from: " + env_path);
    EXPECT_EQ(all[1],
              "\u26A0\uFE0F API_KEY is empty or not set: uploads carry an empty key, which the service may "
              "refuse; set API_KEY=<your key> in .env");
    EXPECT_EQ(all[2], "=== Velunta Multi-Device Attendance Sync Started ===");
    EXPECT_EQ(std::count(all.begin(), all.end(), "Started threads for device 127.0.0.1"), 1);
    EXPECT_EQ(all[all.size() - 2], "Stopping all threads...");
    EXPECT_EQ(all.back(), "All stopped.");
    for (const std::string line :
         {"[127.0.0.1] connecting...", "[127.0.0.1] connected. listening for live events...",
          "[127.0.0.1] OLD_SYNC connecting..."}) {
        // Exactly once each also shows that neither worker had to connect again during the run.
        EXPECT_EQ(std::count(all.begin(), all.end(), line), 1) << line;
    }
    // The file beside the working folder holds exactly what the console showed.
    EXPECT_EQ(log_file_text(), out);
    EXPECT_FALSE(std::filesystem::exists(exe_dir_->path() / "log.txt"));
}

// A 500 is still an answer: it is logged as an API line with its status, not as a post_event
// error, and the second record is uploaded after it.
TEST_F(SyncService, ErrorAnswerIsLoggedWholeAndTheWorkerGoesOn) {
    service_->set_event_answer({500, "<html>\n<body>Internal error</body>\n</html>", "text/html", 0.0});
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0), punch(2, "1002", at(8, 1, 0), 1, 0)};
    start_terminal(config);
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_count("] API 500 ", 2)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    // The answer's line breaks are kept, and each line after the first is indented by four spaces,
    // which marks it as belonging to the entry above.
    const std::string whole = "] [127.0.0.1] API 500 <html>\n    <body>Internal error</body>\n    </html>\n";
    EXPECT_EQ(e2e::count_of(output(), whole), 2u) << output();
    // Two records, two requests: an upload answered with an error is not sent again within the
    // run.
    EXPECT_EQ(service_->requests().size(), 2u);
}

// An answer that holds a line of the log's own form cannot put an entry into
// log.txt: its lines after the first are continuations.
TEST_F(SyncService, AnEntryForgedInAnAnswerArrivesAsAContinuation) {
    // Has the timestamp and address of a real entry, but an address that no terminal here has, so
    // a match can come only from the answer.
    const std::string forged = "[2026-12-19 09:00:00] [127.0.7.72] OLD_SYNC found 0 records";
    service_->set_event_answer({200, "ok\n" + forged + "\n", "text/plain", 0.0});
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0)};
    start_terminal(config);
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_count("] API 200 ", 1)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    const std::string log = log_file_text();
    EXPECT_NE(log.find("] [127.0.0.1] API 200 ok\n    " + forged + "\n"), std::string::npos) << log;
    // The same text directly after a line break, without the indent, would be an entry of its own.
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    const auto messages = messages_of(log);
    // The fixture's own reader of the log must not take the line for a message either.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "[127.0.7.72] OLD_SYNC found 0 records"), 0)
        << log;
}

TEST_F(SyncService, ServiceThatDoesNotAnswerGivesOneErrorPerRecordAfterTheLimit) {
    // 12 s is just past the upload's 10 s limit, so the service does answer, but too late for the
    // answer to count.
    service_->set_event_answer({200, "late", "text/plain", 12.0});
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0), punch(2, "1002", at(8, 1, 0), 1, 0)};
    start_terminal(config);
    start_sync(env_for_terminals());
    // Two uploads in a row wait out 10 s each, so the second error comes after some 20 s; the 60 s
    // leave room for a slow start.
    ASSERT_TRUE(wait_count("] post_event error: ", 2, 60)) << output();
    const auto errors = messages_starting(output(), "[127.0.0.1] post_event error: ");
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors)
        EXPECT_EQ(e.rfind("[127.0.0.1] post_event error: no answer from the service within 10 s: ", 0), 0u)
            << e;
    EXPECT_TRUE(messages_starting(output(), "[127.0.0.1] API ").empty());
    // The uploads were made one after the other, each waiting out the limit.
    EXPECT_EQ(service_->requests().size(), 2u);
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
}

// Each byte of the status line comes before any per-read limit runs out; the
// whole head would take some 40 s. The upload's one limit still ends it, on
// Windows as with libcurl: the limit counts from before the request reached
// the service, so the margin here is for the log line's way to the test.
TEST_F(SyncService, AnAnswerTrickledAByteAtATimeEndsAtTheUploadLimit) {
    // Must agree with the limit built into the program, which the "within 10 s" text below
    // repeats; a change of that limit touches both.
    constexpr double upload_limit_seconds = 10.0;
    constexpr double margin_seconds = 3.0;
    localsvc::Answer trickled{200, "late", "text/plain", 0.0};
    // Half a second for each byte lets about 20 bytes through in 10 s, so the head is still
    // incomplete when the limit ends the upload.
    trickled.trickle_seconds = 0.5;
    service_->set_event_answer(trickled);
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0)};
    start_terminal(config);
    start_sync(env_for_terminals());
    ASSERT_TRUE(service_->wait_for_requests(1, 30)) << output();
    // The clock starts when the request is seen at the service, a little after the upload began.
    // The time taken can therefore fall short of 10 s, which is why only an upper bound is
    // checked: 10 + 3 = 13 s.
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_count("] post_event error: ", 1, 30)) << output();
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - arrived;
    EXPECT_LT(taken.count(), upload_limit_seconds + margin_seconds) << output();
    const auto errors = messages_starting(output(), "[127.0.0.1] post_event error: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[127.0.0.1] post_event error: no answer from the service within 10 s: ", 0),
              0u)
        << errors[0];
    EXPECT_TRUE(messages_starting(output(), "[127.0.0.1] API ").empty()) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
}

TEST_F(SyncService, RedirectAnswerIsLoggedAsTheAnswerAndNotFollowed) {
    // The target lies on the same service, so a redirect that was followed would show up as a
    // second request, for /elsewhere.
    service_->set_event_answer({302,
                                "moved to <a>elsewhere</a>",
                                "text/html",
                                0.0,
                                {{"Location", E2E_SERVICE_BASE_URL "/elsewhere"}}});
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0)};
    start_terminal(config);
    start_sync(env_for_terminals());
    // Either outcome ends the wait. An upload that failed is then reported by the comparison of
    // the API lines, without first using up the 30 s.
    ASSERT_TRUE(e2e::poll_until(30, [&] {
        const std::string out = output();
        return out.find("] API ") != std::string::npos ||
               out.find("] post_event error: ") != std::string::npos;
    })) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    EXPECT_EQ(messages_starting(output(), "[127.0.0.1] API "),
              (std::vector<std::string>{"[127.0.0.1] API 302 moved to <a>elsewhere</a>"}));
    const auto requests = service_->requests();
    // One request with the original target: the 302 was taken as the final answer.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/?insPath=abc");
}

TEST_F(SyncService, EveryBackfillUploadHasAConnectionOfItsOwn) {
    zksim::SimulatorConfig config;
    for (int i = 0; i < 5; ++i) {
        // Gives persons 1001 to 1005, one minute apart from 08:00 to 08:04, so that the five
        // records are all different.
        config.attendance.push_back(
            punch(static_cast<std::uint16_t>(i + 1), std::to_string(1001 + i), at(8, i, 0), 1, 0));
    }
    start_terminal(config);
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_count("] API 200 ", 5)) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    const auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 5u);
    // Filled completely before anything is checked, so a shared connection is found whichever
    // upload used it first. Connections 7, 7 and 8, for example, would give a count of 2 for 7 and
    // fail both of its uploads.
    std::multiset<std::uint64_t> connections;
    for (const auto& r : requests) connections.insert(r.connection);
    for (const auto& r : requests) {
        EXPECT_EQ(connections.count(r.connection), 1u) << r.body << " shares connection " << r.connection;
    }
}

TEST_F(SyncService, UntrustedServerCertificateGetsNoUpload) {
    // The fixture's service is stopped and replaced in service_ itself, so the check for requests
    // at the end asks the untrusted one.
    service_->stop();
    service_ = e2e::start_untrusted_service(ca_);
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0)};
    start_terminal(config);
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_for("] post_event error: ")) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    const auto errors = messages_starting(output(), "[127.0.0.1] post_event error: ");
    // One record gives one error: the refused upload is not tried again before the stop.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("certificate"), std::string::npos) << errors[0];
    // The certificate is checked during the TLS handshake, before any HTTP is sent, so neither the
    // punch nor the key reaches the server.
    EXPECT_TRUE(service_->requests().empty());
}

}  // namespace
}  // namespace sync_e2e
