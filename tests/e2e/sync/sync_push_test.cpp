// The push receiver: the real sync against requests of a pushing terminal
// on loopback, uploading to the local service.
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "push_client.hpp"
#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

// The request target for a batch of punches. Its serial number is the one that the options answer
// and status.json are expected to give back.
const std::string attlog = "/iclock/cdata?SN=SIM0001&table=ATTLOG&Stamp=9999";

// Adds a pushing terminal to the service fixture, played by the test itself over HTTP. The helpers
// post and get use port_, so start_push_sync, or a test that starts sync its own way, must set it
// first.
class SyncPush : public SyncService {
protected:
    // sync with only the receiver: PUSH_DEVICES 127.0.0.1, on 127.0.0.1.
    void start_push_sync(const std::string& extra = "") {
        // The port is picked here and not by sync, because it has to stand in the .env before the
        // program starts. The empty DEVICE_IP leaves no terminal to poll, so every upload comes
        // from a pushed batch.
        port_ = e2e::free_loopback_port();
        start_sync("DEVICE_IP=\nPUSH_PORT=" + std::to_string(port_) +
                   "\nPUSH_DEVICES=127.0.0.1\nPUSH_BIND=127.0.0.1\nINSPATH=abc\nAPI_KEY=\n" + extra);
        // Without this wait the first request could reach the port before anything listens on it.
        ASSERT_TRUE(wait_for("Push receiver listening on 127.0.0.1:" + std::to_string(port_) +
                             " for 1 terminal: 127.0.0.1"))
            << output();
    }
    e2e::PushAnswer post(const std::string& target, const std::string& body,
                         const std::string& source = "127.0.0.1") {
        return e2e::push_request(port_, "POST", target, body, source);
    }
    e2e::PushAnswer get(const std::string& target, const std::string& source = "127.0.0.1") {
        return e2e::push_request(port_, "GET", target, "", source);
    }
    // The bodies are in the order the service recorded them, which need not be the order of the
    // lines in a batch; tests with several punches compare them as sets.
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& r : service_->requests()) out.push_back(r.body);
        return out;
    }
    // Read into a non-const value: a missing member is then null, not an assertion.
    nlohmann::json status_file() const {
        std::ifstream in(work_dir_->path() / "status.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    int port_ = 0;
};

// The event goes in as raw JSON, so callers pass "1" with its quotes, or a bare null. The spacing
// matters too, since bodies are compared as text and not as parsed JSON.
std::string body_of(const std::string& uid, const std::string& time, const std::string& event) {
    return R"({"uid": ")" + uid + R"(", "timestamp": ")" + time + R"(", "event": )" + event +
           R"(, "device_ip": "127.0.0.1"})";
}

// The zone this machine is in now, as the options answer must give it.
std::string local_zone_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local = *std::localtime(&now);
    std::tm utc = *std::gmtime(&now);
    // mktime reads both values as local time, so their difference is the zone's offset. They need
    // the same daylight saving flag, or the result would be an hour off in summer.
    utc.tm_isdst = local.tm_isdst;
    const long minutes = std::lround(std::difftime(std::mktime(&local), std::mktime(&utc)) / 60);
    // Whole hours are given in hours and anything else in minutes: an offset of 120 minutes gives
    // "2", one of 330 gives "330" and one of -300 gives "-5".
    return minutes % 60 == 0 ? std::to_string(minutes / 60) : std::to_string(minutes);
}

TEST_F(SyncPush, OptionsAnswerGivesTheTerminalItsOptionsAndThisPcsTime) {
    start_push_sync();
    const auto answer = get("/iclock/cdata?SN=SIM0001&options=all&pushver=2.4.1&language=69");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.at("content-type"), "text/plain");
    EXPECT_EQ(answer.body.rfind("GET OPTION FROM: SIM0001\n", 0), 0u) << answer.body;
    // Each option is looked for with its line end, so a longer value such as "Delay=300" would not
    // pass for "Delay=30".
    for (const std::string option : {"TransFlag=TransData AttLog\n", "Realtime=1\n", "Encrypt=None\n",
                                     "ATTLOGStamp=None\n", "Delay=30\n", "ErrorDelay=30\n"})
        EXPECT_NE(answer.body.find(option), std::string::npos) << option << answer.body;
    EXPECT_NE(answer.body.find("\nTimeZone=" + local_zone_text() + "\n"), std::string::npos) << answer.body;

    // The Date header is now, in GMT.
    std::tm parsed{};
    std::istringstream date(answer.headers.at("date"));
    date >> std::get_time(&parsed, "%a, %d %b %Y %H:%M:%S GMT");
    ASSERT_FALSE(date.fail()) << answer.headers.at("date");
    std::time_t now = std::time(nullptr);
    std::tm utc_now = *std::gmtime(&now);
    // Both times are UTC fields that mktime takes for local ones. The error is the same on both
    // sides and cancels out, so the machine's zone does not matter.
    EXPECT_LE(std::abs(std::difftime(std::mktime(&parsed), std::mktime(&utc_now))), 5.0)
        << answer.headers.at("date");
}

TEST_F(SyncPush, OptionsAnswerGivesAHalfHourZoneInMinutes) {
    // UTC+5:30 written as a POSIX zone, which glibc and the Windows C
    // runtime both read from TZ.
    port_ = e2e::free_loopback_port();
    // Started by hand because start_push_sync has no way to pass environment variables. In a POSIX
    // zone the sign is reversed: -5:30 lies east of Greenwich.
    start_sync("DEVICE_IP=\nPUSH_PORT=" + std::to_string(port_) +
                   "\nPUSH_DEVICES=127.0.0.1\nPUSH_BIND=127.0.0.1\nINSPATH=abc\nAPI_KEY=\n",
               {{"TZ", "IST-5:30"}});
    ASSERT_TRUE(wait_for("Push receiver listening")) << output();
    const auto answer = get("/iclock/cdata?SN=SIM0001&options=all");
    // 5 * 60 + 30 = 330; the line breaks on both sides make sure that this is the entire line.
    EXPECT_NE(answer.body.find("\nTimeZone=330\n"), std::string::npos) << answer.body;
}

TEST_F(SyncPush, BatchIsForwardedWithExactLinesAndBodiesThenAcknowledged) {
    start_push_sync();
    // The fields are PIN, time, state and verify code, with a tab between them. The three lines
    // also differ in how they end and in how many fields follow, and each must still count as one
    // record.
    const auto answer = post(attlog,
                             "1001\t2026-03-04 12:00:09\t0\t1\t\t0\t0\t\t\t43\n"  // state 0: the verify code
                             "1002\t2026-03-04 12:01:00\t1\t15\r\n"               // CR LF
                             "1003\t2026-03-04 12:02:00\t0\t0\t\t0\t0\t0\t\t\t+28800\t");  // no LF, no event
    // The answer comes after the uploads are settled, so the requests can be compared below
    // without waiting for them.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "OK:3");

    // State 0 with verify 1 gives "1", state 1 with verify 15 gives "1", and 0 with 0 gives null:
    // the same rule as upload_of.
    const std::multiset<std::string> expected_bodies = {body_of("1001", "2026-03-04 12:00:09", R"("1")"),
                                                        body_of("1002", "2026-03-04 12:01:00", R"("1")"),
                                                        body_of("1003", "2026-03-04 12:02:00", "null")};
    const auto got = bodies();
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), expected_bodies);
    for (const auto& r : service_->requests()) EXPECT_EQ(r.target, "/?insPath=abc");

    // Uploads go out several at once, so the lines come in any order.
    const auto lines = messages_starting(output(), "[127.0.0.1] PUSH");
    EXPECT_EQ(
        std::multiset<std::string>(lines.begin(), lines.end()),
        (std::multiset<std::string>{"[127.0.0.1] PUSH -> uid:1001 time:2026-03-04 12:00:09 event:1",
                                    "[127.0.0.1] PUSH -> uid:1002 time:2026-03-04 12:01:00 event:1",
                                    "[127.0.0.1] PUSH -> uid:1003 time:2026-03-04 12:02:00 event:None"}));
    EXPECT_EQ(messages_starting(output(), "[127.0.0.1] API 200 ").size(), 3u) << output();
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    // The first and the last place found are the same, so the line is not in the file twice. The
    // file is read after the exit, when nothing is added to it any more.
    EXPECT_EQ(log_file_text().find("PUSH -> uid:1002"), log_file_text().rfind("PUSH -> uid:1002"));

    auto terminal = status_file()["terminals"]["127.0.0.1"];
    EXPECT_EQ(terminal["push"]["serial"], "SIM0001") << terminal;
    EXPECT_EQ(terminal["push"]["last_batch"]["records"], 3) << terminal;
    EXPECT_EQ(terminal["push"]["last_batch"]["acknowledged"], true) << terminal;
    EXPECT_TRUE(terminal["listener"].is_null()) << terminal;  // it only pushes
}

TEST_F(SyncPush, ServiceDownThenUpTheBatchComesAgainAndNoPunchIsLost) {
    start_push_sync();
    const std::string batch =
        "1001\t2026-03-04 12:00:09\t0\t1\n1002\t2026-03-04 12:01:00\t1\t1\n"
        "1003\t2026-03-04 12:02:00\t0\t1\n";
    localsvc::Answer down;
    down.status = 503;
    down.body = "<html>maintenance</html>";
    service_->set_event_answer(down);
    auto answer = post(attlog, batch);
    EXPECT_EQ(answer.status, 503);
    // The batch is acknowledged as a whole: a failed upload turns the answer into a 503, and the
    // terminal keeps all of its lines for the next try.
    EXPECT_EQ(answer.body, "ERROR: 3 of 3 uploads failed");
    EXPECT_TRUE(
        wait_for("[127.0.0.1] PUSH batch of 3 records not acknowledged: 3 of 3 uploads failed; the "
                 "terminal will send the batch again"))
        << output();

    // No service at all: the same.
    service_->stop();
    answer = post(attlog, batch);
    EXPECT_EQ(answer.status, 503);
    // Three lines for two failed rounds: an upload that got a 503 from the service is not logged
    // as a post_event error, only one that got no answer.
    EXPECT_EQ(messages_starting(output(), "[127.0.0.1] post_event error: ").size(), 3u) << output();

    service_->start();
    // Forgets the three requests of the first round, so that what is compared below came from the
    // third try alone.
    service_->clear_requests();
    service_->set_event_answer(localsvc::Answer{});
    answer = post(attlog, batch);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "OK:3");
    const auto got = bodies();
    // A set shows that no punch is missing and no strange one arrived; it does not tell how often
    // each one came.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{body_of("1001", "2026-03-04 12:00:09", R"("1")"),
                                     body_of("1002", "2026-03-04 12:01:00", R"("1")"),
                                     body_of("1003", "2026-03-04 12:02:00", R"("1")")}));
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    EXPECT_EQ(status_file()["terminals"]["127.0.0.1"]["push"]["last_batch"]["acknowledged"], true);
}

TEST_F(SyncPush, RefusalsThatSendingAgainCannotChangeSettleTheBatch) {
    start_push_sync();
    localsvc::Answer refused;
    refused.status = 422;
    refused.body = R"({"error":"unknown person"})";
    service_->set_event_answer(refused);
    // A 422 would be the same on the next try, so the batch counts as done and the terminal goes
    // on to newer punches.
    EXPECT_EQ(post(attlog, "1001\t2026-03-04 12:00:09\t0\t1\n").body, "OK:1");
    EXPECT_TRUE(wait_for(R"([127.0.0.1] API 422 {"error":"unknown person"})")) << output();
    refused.status = 429;
    service_->set_event_answer(refused);
    // A 429 asks for patience and is no verdict on the punch, so the very same line is now left
    // for the terminal to send again.
    EXPECT_EQ(post(attlog, "1001\t2026-03-04 12:00:09\t0\t1\n").status, 503);
}

TEST_F(SyncPush, UnreadableLinesAreProcessedAndNamedOnce) {
    start_push_sync();
    // One good line and three bad ones: no PIN, a day that February does not have, and too few
    // fields.
    const auto answer = post(attlog,
                             "1001\t2026-03-04 12:00:09\t0\t1\n"
                             "\t2026-03-04 12:00:10\t0\t1\n"
                             "1002\t2026-02-30 12:00:00\t0\t1\n"
                             "1003\t2026-03-04 12:00:11\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "OK:4");  // never sent again: it would stall the terminal
    // The good line is forwarded although its neighbours are unreadable.
    EXPECT_EQ(bodies(), std::vector<std::string>{body_of("1001", "2026-03-04 12:00:09", R"("1")")});
    const auto lines = messages_starting(output(), "[127.0.0.1] PUSH 3 lines are no punch");
    ASSERT_EQ(lines.size(), 1u) << output();
    EXPECT_NE(lines[0].find("line 2: no PIN; line 3: time '2026-02-30 12:00:00' is no date"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("line 4: 2 fields"), std::string::npos) << lines[0];
}

TEST_F(SyncPush, PollsCommandsPingsAndOtherTablesAreAnsweredNotForwarded) {
    start_push_sync();
    EXPECT_EQ(get("/iclock/getrequest?SN=SIM0001&INFO=Ver%208.0.4.3-20200113,12,4,1003,127.0.0.1").body,
              "OK");
    EXPECT_EQ(post("/iclock/devicecmd?SN=SIM0001", "ID=1&Return=0&CMD=DATA\n").body, "OK");
    EXPECT_EQ(get("/iclock/ping?SN=SIM0001").body, "OK");
    // The second record carries a password. It is counted in the "OK:2", but its text must show up
    // neither on the console nor in log.txt, which is checked at the end.
    const auto oper =
        post("/iclock/cdata?SN=SIM0001&table=OPERLOG&Stamp=1",
             "OPLOG 30\t0\t2026-03-04 12:00:09\t1001\t0\t0\t0\n"
             "USER PIN=1001\tName=Ann\tPri=0\tPasswd=s3cr3t-pw\tCard=\tGrp=1\tTZ=0\tVerify=0\n");
    EXPECT_EQ(oper.status, 200);
    EXPECT_EQ(oper.body, "OK:2");
    // A second batch for the same table, this time empty: it is answered with a count of 0 and
    // adds no further line about the table to the log.
    EXPECT_EQ(post("/iclock/cdata?SN=SIM0001&table=OPERLOG&Stamp=2", "").body, "OK:0");

    // The access-control family: one line per terminal, a 4xx every time.
    EXPECT_EQ(post("/iclock/registry?SN=SIM0001", "DeviceType=acc\n").status, 400);
    // The second request of this family gets its own 400, while the count below still expects a
    // single line for both.
    EXPECT_EQ(post("/iclock/cdata?SN=SIM0001&table=rtlog", "time=2026-03-04\n").status, 400);
    // Not the protocol: a 4xx and a line.
    EXPECT_EQ(get("/favicon.ico").status, 404);
    // The path is right, but the request names no serial number.
    EXPECT_EQ(get("/iclock/cdata?options=all").status, 400);

    EXPECT_TRUE(service_->requests().empty());
    const std::string out = output();
    EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
    EXPECT_EQ(e2e::count_of(out, "access-control push dialect"), 1u) << out;
    EXPECT_EQ(e2e::count_of(out, "PUSH table OPERLOG is taken and not forwarded"), 1u) << out;
    EXPECT_TRUE(wait_for("Push request from 127.0.0.1 refused: it asked for /favicon.ico")) << out;
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();
    EXPECT_EQ(log_file_text().find("s3cr3t"), std::string::npos);
    auto push = status_file()["terminals"]["127.0.0.1"]["push"];
    // The INFO value of the first poll, with %20 decoded and cut at its first comma.
    EXPECT_EQ(push["firmware"], "Ver 8.0.4.3-20200113") << push;
    EXPECT_TRUE(push["last_request"].is_string()) << push;
}

TEST_F(SyncPush, StrangerIsRefusedAndNamedOncePerAddress) {
    start_push_sync();
    EXPECT_EQ(post(attlog, "1001\t2026-03-04 12:00:09\t0\t1\n", "127.0.0.2").status, 403);
    EXPECT_EQ(get("/iclock/getrequest?SN=X", "127.0.0.2").status, 403);
    EXPECT_EQ(get("/iclock/getrequest?SN=X", "127.0.0.3").status, 403);
    // Its bad requests share the one line.
    EXPECT_EQ(
        e2e::push_request(port_, "GET", "/iclock/getrequest?pad=" + std::string(9000, 'a'), "", "127.0.0.2")
            .status,
        431);
    EXPECT_EQ(get("/iclock/getrequest?SN=SIM0001").body, "OK");  // the listed one still gets in
    EXPECT_TRUE(service_->requests().empty());
    const std::string out = output();
    // Three refused requests from this address, one line; the other address has a line of its own.
    EXPECT_EQ(e2e::count_of(out, "Push request from 127.0.0.2 refused"), 1u) << out;
    EXPECT_EQ(e2e::count_of(out, "Push request from 127.0.0.3 refused (403)"), 1u) << out;
    EXPECT_EQ(out.find("PUSH ->"), std::string::npos) << out;
}

TEST_F(SyncPush, BoundsRefuseWhatNoTerminalSendsAndTheReceiverGoesOn) {
    start_push_sync();
    // A head past 8 KiB, a body past 512 KiB.
    const auto head =
        e2e::push_request(port_, "GET", "/iclock/getrequest?SN=SIM0001&pad=" + std::string(9000, 'a'));
    EXPECT_EQ(head.status, 431);
    // 600 KiB are 614400 bytes, against a limit of 524288.
    const auto body = post(attlog, std::string(600 * 1024, '1'));
    EXPECT_EQ(body.status, 413);

    // A request that trickles is cut at the read limit, whole or not.
    {
        e2e::RawConnection slow(port_);
        const auto started = std::chrono::steady_clock::now();
        const std::string request = "GET /iclock/getrequest?SN=SIM0001 HTTP/1.1\r\nHost: x\r\n\r\n";
        bool cut = false;
        // One byte every half second: the 55 bytes would take over 27 seconds, so the cut at about
        // 10 comes near the twentieth. No single gap is long, which shows that the limit covers
        // the request as a whole and not the wait for the next byte.
        for (std::size_t i = 0; i < request.size() && !cut; ++i) {
            if (!slow.send(request.substr(i, 1))) break;
            // This is also the pause between two bytes: it returns after half a second if the
            // connection is still open.
            cut = slow.closed_within(0.5);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_TRUE(cut);
        // The bounds leave room around the 10 seconds for the half-second steps and a slow
        // machine.
        EXPECT_GT(seconds, 9.0);
        EXPECT_LT(seconds, 14.0);
    }

    // Connections past the limit are answered 503 at once, not queued.
    {
        std::vector<std::unique_ptr<e2e::RawConnection>> idle;
        // These connections send nothing but take up all 64 places for as long as the vector
        // lives; the end of the block closes them.
        for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<e2e::RawConnection>(port_));
        // Connecting does not mean that the receiver has counted the connection yet, so new ones
        // are tried until one is turned away.
        ASSERT_TRUE(e2e::poll_until(10, [&] {
            e2e::RawConnection extra(port_);
            return extra.read_all(2).rfind("HTTP/1.1 503", 0) == 0;
        })) << output();
    }
    // The receiver needs a moment to notice the closed connections, so the first tries may still
    // be answered 503.
    EXPECT_TRUE(e2e::poll_until(10, [&] { return get("/iclock/getrequest?SN=SIM0001").body == "OK"; }));
    EXPECT_EQ(post(attlog, "1001\t2026-03-04 12:00:09\t0\t1\n").body, "OK:1");

    const std::string out = output();
    EXPECT_NE(out.find("its request head is larger than 8 KiB"), std::string::npos) << out;
    EXPECT_NE(out.find("its request body is larger than 512 KiB"), std::string::npos) << out;
    EXPECT_NE(out.find("its request did not arrive whole within 10 s"), std::string::npos) << out;
    EXPECT_NE(out.find("Push receiver busy: 64 connections at once"), std::string::npos) << out;
}

TEST_F(SyncPush, StopEndsWithinTheFiveSecondsWhileABatchWaitsOnTheService) {
    start_push_sync();
    localsvc::Answer slow;
    // Longer than both the 15 seconds allowed for the stop and the 8 expected below, so sync
    // cannot pass by simply waiting for the answer.
    slow.delay_seconds = 30;
    service_->set_event_answer(slow);
    // post returns only when the batch is answered, so it needs a thread of its own while the test
    // stops sync.
    std::thread pusher([&] {
        try {
            post(attlog, "1001\t2026-03-04 12:00:09\t0\t1\n");
        } catch (const std::exception&) {
            // the stop may close the connection without an answer
        }
    });
    // The stop must come while the upload is under way; earlier, there might be nothing to wait
    // for.
    ASSERT_TRUE(service_->wait_for_requests(1, 30)) << output();
    const auto started = std::chrono::steady_clock::now();
    const auto status = interrupt_and_wait(15);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    pusher.join();
    EXPECT_EQ(status, 0) << output();
    EXPECT_LT(seconds, 8.0) << output();
    EXPECT_TRUE(wait_for("All stopped.")) << output();
    EXPECT_THROW(get("/iclock/getrequest?SN=SIM0001"), std::exception);  // nothing listens any more
}

TEST_F(SyncPush, PortInUseFailsTheStartAndSaysWhatToDo) {
    port_ = e2e::free_loopback_port();
    // Holds the port until the end of the test, so sync finds it taken.
    const e2e::PortHolder holder(port_);
    start_sync("DEVICE_IP=127.0.0.1\nPUSH_PORT=" + std::to_string(port_) +
               "\nPUSH_DEVICES=127.0.0.1\nPUSH_BIND=127.0.0.1\nINSPATH=abc\nAPI_KEY=\n");
    EXPECT_EQ(sync_->wait_exit(30), 1) << output();
    EXPECT_TRUE(wait_for("Cannot start: the push receiver cannot start: port " + std::to_string(port_) +
                         " on 127.0.0.1 (PUSH_PORT, PUSH_BIND) is in use by another program"))
        << output();
    // A terminal to poll is configured as well, yet its threads must not be started when the
    // receiver cannot be.
    EXPECT_EQ(output().find("Started threads for device"), std::string::npos) << output();
    // The failed start is written to status.json too, so it can be seen without the log.
    EXPECT_EQ(status_file()["service"]["state"], "start failed");
}

TEST_F(SyncPush, SamePunchPolledAndPushedGivesTheSameUpload) {
    zksim::SimulatorConfig config;
    // The two punches take their event from different fields: the first from its state 1, the
    // second from its verify code 1, because its state is 0.
    config.attendance = {punch(1, "1001", at(8, 0, 0), 15, 1), punch(2, "1002", at(8, 1, 0), 1, 0)};
    start_terminal(config);
    port_ = e2e::free_loopback_port();
    start_sync(env_for_terminals("INSPATH=abc\nAPI_KEY=\nPUSH_PORT=" + std::to_string(port_) +
                                 "\nPUSH_DEVICES=127.0.0.1\nPUSH_BIND=127.0.0.1\n"));
    ASSERT_TRUE(wait_count("] OLD_SYNC -> ", 2)) << output();
    // Both uploads must be answered before the list is taken and cleared; a late one would
    // otherwise be counted among the pushed.
    ASSERT_TRUE(wait_count("] API 200 ", 2)) << output();
    ASSERT_TRUE(wait_for("Push receiver listening")) << output();
    const auto polled = bodies();
    service_->clear_requests();
    // The same punches as the terminal pushes them: state, then verify.
    EXPECT_EQ(
        post(attlog, "1001\t2026-03-04 08:00:00\t1\t15\t\t0\t0\t\t\t\n1002\t2026-03-04 08:01:00\t0\t1\n")
            .body,
        "OK:2");
    const auto pushed = bodies();
    // Multisets, because the order of uploads may differ between the two ways while the number of
    // each must not.
    EXPECT_EQ(std::multiset<std::string>(pushed.begin(), pushed.end()),
              std::multiset<std::string>(polled.begin(), polled.end()));
    // Compared with fixed bodies as well, since two lists that are empty or wrong in the same way
    // would also be equal.
    EXPECT_EQ(std::set<std::string>(polled.begin(), polled.end()),
              (std::set<std::string>{body_of("1001", "2026-03-04 08:00:00", R"("1")"),
                                     body_of("1002", "2026-03-04 08:01:00", R"("1")")}));
}

}  // namespace
}  // namespace sync_e2e
