// The simulator's push client against a small push server of the test, over
// loopback: what it sends, and how it behaves when an answer is refused,
// lost or late, and when stopped.
#include "zksim/push_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "poll_until.hpp"
#include "push_test_server.hpp"

namespace {

using push_test::PushTestServer;
using push_test::Reply;
using push_test::Seen;
using test_poll::poll_until;

// Runs a zksim::PushClient against a PushTestServer in the same process and compares what each
// side recorded. A test gives the server a function that picks the answers, often willing() with
// one answer changed, starts the client, waits with poll_until for a counter or a request, and
// then reads server.requests() and client.stats(). The server notes a request before it answers,
// so once a client counter that rests on an answer has moved, the request behind it is already in
// the list.
constexpr char attlog_prefix[] = "/iclock/cdata?SN=SIM0000042&table=ATTLOG&Stamp=";

// Counts newlines, so a last line without one would not be counted; willing() acknowledges by this
// number.
std::size_t lines_in(const std::string& body) {
    return static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
}

// The server notes a request once it has read it whole; a client that does
// not wait for the answer starts its wait once it has written the request, a
// moment before that (a millisecond was seen under ThreadSanitizer).
constexpr double noted_late_seconds = 0.05;

double seconds_between(const Seen& a, const Seen& b) {
    return std::chrono::duration<double>(b.at - a.at).count();
}

// The values follow from i, so a test can write down the expected line: punch(500) is user 1501 at
// 08:08:20 (500 / 60 = 8, 500 % 60 = 20) with state 1. The times repeat after 3600 punches, the
// user ids do not.
zksim::SimPunch punch(int i) {
    zksim::SimPunch p;
    p.uid = static_cast<std::uint16_t>(1 + i);
    p.user_id = std::to_string(1001 + i);
    p.time = {2026, 1, 5, 8, i / 60 % 60, i % 60};
    p.punch = static_cast<std::uint8_t>(1 + i % 2);
    p.verify = 15;
    return p;
}

std::vector<zksim::SimPunch> punches(int n) {
    std::vector<zksim::SimPunch> log;
    for (int i = 0; i < n; ++i) log.push_back(punch(i));
    return log;
}

std::string options_body(double delay, double error_delay, bool realtime = true) {
    // A stream writes 60.0 as "60" and 0.3 as "0.3"; std::to_string would write "60.000000", and
    // the test that compares the stored Delay with "60" would fail.
    std::ostringstream body;
    body << "GET OPTION FROM: SIM0000042\nATTLOGStamp=None\nErrorDelay=" << error_delay << "\nDelay=" << delay
         << "\nTransFlag=TransData AttLog\nRealtime=" << (realtime ? 1 : 0) << "\nEncrypt=None\n";
    return body.str();
}

bool is_options(const Seen& s) { return s.target.find("options=all") != std::string::npos; }
// rfind with position 0 can match at the start of the target and nowhere else.
bool is_attlog(const Seen& s) { return s.target.rfind(attlog_prefix, 0) == 0; }

// A receiver that takes everything: options with the given delays, OK:<n> for a batch of n lines.
Reply willing(const Seen& s, double delay, double error_delay) {
    if (is_options(s)) return {200, options_body(delay, error_delay)};
    if (is_attlog(s)) return {200, "OK:" + std::to_string(lines_in(s.body))};
    return {200, "OK"};
}

zksim::PushClientConfig client_config(int port, int records) {
    zksim::PushClientConfig c;
    c.server_port = port;
    c.source_address = "127.0.0.2";
    // The same serial number is spelled out in attlog_prefix, in options_body() and in the
    // expected targets; change them together.
    c.serial_number = "SIM0000042";
    c.attendance = punches(records);
    return c;
}

std::vector<Seen> only(const std::vector<Seen>& all, bool (*keep)(const Seen&)) {
    std::vector<Seen> kept;
    std::copy_if(all.begin(), all.end(), std::back_inserter(kept), keep);
    return kept;
}

TEST(PushClient, AsksOptionsThenSendsTheLogInBatchesPollsAndSendsNewPunchesAtOnce) {
    // With both delays at 60 s no second poll falls due while the test runs, which is why exactly
    // one poll can be expected below.
    PushTestServer server([](const Seen& s, const auto&) { return willing(s, 60, 60); });
    zksim::PushClientConfig config = client_config(server.port(), 300);
    config.users.resize(3);
    config.operlog = {"OPLOG 30\t0\t2026-01-05 08:00:00\t1001\t0\t0\t0"};
    zksim::PushClient client(config);
    client.start();
    // The first poll follows the upload of the stored log, so by now the batches and the operation
    // log have been noted too.
    ASSERT_TRUE(poll_until(20, [&] { return client.stats().polls >= 1; }));

    const auto all = server.requests();
    for (const Seen& s : all) EXPECT_EQ(s.peer, "127.0.0.2") << s.target;
    EXPECT_EQ(all.front().method, "GET");
    EXPECT_EQ(all.front().target, "/iclock/cdata?SN=SIM0000042&options=all&pushver=2.4.1&language=69");

    const auto batches = only(all, is_attlog);
    // 300 records make two full batches of 128 and a rest of 44; the config leaves the batch size
    // at its default.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(std::vector<std::size_t>(
                  {lines_in(batches[0].body), lines_in(batches[1].body), lines_in(batches[2].body)}),
              std::vector<std::size_t>({128, 128, 44}));
    // PIN, time, status (punch state), verify, workcode, two reserved fields.
    EXPECT_EQ(batches[0].body.substr(0, batches[0].body.find('\n') + 1),
              "1001\t2026-01-05 08:00:00\t1\t15\t\t0\t0\n");
    std::vector<std::string> pins;
    for (const Seen& b : batches) {
        EXPECT_EQ(b.method, "POST");
        EXPECT_EQ(b.body.back(), '\n');
        for (std::size_t from = 0; from < b.body.size();) {
            const std::size_t nl = b.body.find('\n', from);
            const std::string line = b.body.substr(from, nl - from);
            // Six tabs part seven fields; the empty workcode still has its tab.
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6) << line;
            pins.push_back(line.substr(0, line.find('\t')));
            from = nl + 1;
        }
    }
    std::vector<std::string> expected_pins;
    for (int i = 0; i < 300; ++i) expected_pins.push_back(std::to_string(1001 + i));
    EXPECT_EQ(pins, expected_pins);  // each record once, in the log's order

    const auto operlog = server.requests("/iclock/cdata?SN=SIM0000042&table=OPERLOG&Stamp=");
    ASSERT_EQ(operlog.size(), 1u);
    // The configured line has no newline; the client adds it.
    EXPECT_EQ(operlog[0].body, config.operlog[0] + "\n");
    const auto polls = server.requests("/iclock/getrequest?SN=SIM0000042&INFO=");
    ASSERT_EQ(polls.size(), 1u);
    // The blanks of the version are escaped as %20. The 3 is the number of users set above, 300
    // the stored punches, and the address is the client's source address.
    EXPECT_EQ(polls[0].target,
              "/iclock/getrequest?SN=SIM0000042&INFO=Ver%206.60%20Sim,3,0,300,127.0.0.2,10,7,15,0,111,0,0,0");

    zksim::PushStats stats = client.stats();
    EXPECT_EQ(stats.options_received, 1);
    EXPECT_EQ(stats.batches_acknowledged, 3);
    EXPECT_EQ(stats.records_acknowledged, 300u);
    // The operation log is counted here and not among the acknowledged batches, which stay at 3.
    EXPECT_EQ(stats.table_posts, 1);
    EXPECT_EQ(stats.options["Delay"], "60");
    EXPECT_EQ(stats.options["Realtime"], "1");
    EXPECT_EQ(stats.options["TransFlag"], "TransData AttLog");

    // The next poll is a minute away: a punch that arrives now is real time.
    client.punch(punch(500));
    // Waits on the server's list, since the poll counter says nothing about a real-time batch.
    ASSERT_TRUE(poll_until(20, [&] { return server.requests(attlog_prefix).size() == 4; }));
    EXPECT_EQ(server.requests(attlog_prefix).back().body, "1501\t2026-01-05 08:08:20\t1\t15\t\t0\t0\n");
    // The server notes the request before the client has read its answer, so the client's count
    // needs a wait of its own.
    EXPECT_TRUE(poll_until(20, [&] { return client.stats().records_acknowledged == 301; }));
}

// Without Realtime=1 a new punch waits for the next poll and goes out after it.
TEST(PushClient, WithoutRealtimeANewPunchGoesOutAfterTheNextPoll) {
    PushTestServer server([](const Seen& s, const auto&) {
        // Reply is named because the lambda's return type is deduced and must be the same in both
        // returns.
        if (is_options(s)) return Reply{200, options_body(2, 2, false)};
        return willing(s, 2, 2);
    });
    zksim::PushClient client(client_config(server.port(), 5));
    client.start();
    // The punch has to arrive between the first and the second poll; the 2 s delay leaves room for
    // that.
    ASSERT_TRUE(poll_until(20, [&] { return client.stats().polls == 1; }));
    client.punch(punch(7));
    // Five stored records and the new one.
    ASSERT_TRUE(poll_until(20, [&] { return client.stats().records_acknowledged == 6; }));

    const auto all = server.requests();
    std::vector<std::string> kinds;
    for (const Seen& s : all) kinds.push_back(is_options(s) ? "options" : is_attlog(s) ? "batch" : "poll");
    // The second poll comes before the second batch: had the punch gone out at once, "batch" would
    // stand fourth.
    EXPECT_EQ(kinds, std::vector<std::string>({"options", "batch", "poll", "poll", "batch"}));
    EXPECT_EQ(lines_in(all.back().body), 1u);
}

struct AnswerCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores but no
    // blanks.
    const char* name;
    unsigned status;
    const char* body;
    bool acknowledged;
};

class PushClientAnswers : public ::testing::TestWithParam<AnswerCase> {};

// A batch counts as delivered only when answered OK:<n> for all its lines;
// any other answer brings the same batch again after ErrorDelay.
TEST_P(PushClientAnswers, BatchIsSentAgainUntilAcknowledged) {
    const AnswerCase c = GetParam();
    PushTestServer server([&c](const Seen& s, const std::vector<Seen>& earlier) {
        // `earlier` does not hold the request being answered, so an empty selection means this is
        // the first batch. Later batches get the willing answer, which lets a refused case finish.
        const bool first_batch = is_attlog(s) && only(earlier, is_attlog).empty();
        if (first_batch) return Reply{c.status, c.body};
        return willing(s, 60, 0.3);
    });
    zksim::PushClient client(client_config(server.port(), 5));
    client.start();
    // Reached by the first batch in the accepted cases and by the second in the refused ones.
    ASSERT_TRUE(poll_until(20, [&] { return client.stats().batches_acknowledged == 1; }));

    const auto batches = server.requests(attlog_prefix);
    const zksim::PushStats stats = client.stats();
    EXPECT_EQ(stats.records_acknowledged, 5u);
    EXPECT_EQ(stats.options_requests, 1);  // an answer, even a refusal, keeps the terminal online
    if (c.acknowledged) {
        EXPECT_EQ(batches.size(), 1u);
        EXPECT_EQ(stats.batches_refused, 0);
        return;
    }
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].body, batches[0].body);
    // No allowance for late noting is needed: the client starts this wait after reading the
    // answer, and the server sent that after noting the first batch.
    EXPECT_GE(seconds_between(batches[0], batches[1]), 0.3);
    EXPECT_EQ(stats.batches_refused, 1);
    // The status is named even when it is 200 and the body was what made the answer unacceptable.
    EXPECT_NE(stats.last_failure.find("answered " + std::to_string(c.status)), std::string::npos)
        << stats.last_failure;
}

// Each case answers a batch of five records. A blank after the colon and a line end are accepted;
// text after the number, a count of 4, a missing count, or an error status with the right count is
// not.
INSTANTIATE_TEST_SUITE_P(Answers, PushClientAnswers,
                         ::testing::Values(AnswerCase{"count", 200, "OK:5", true},
                                           AnswerCase{"count_after_blank", 200, "OK: 5\r\n", true},
                                           AnswerCase{"server_error", 503, "busy", false},
                                           AnswerCase{"error_status_with_count", 500, "OK:5", false},
                                           AnswerCase{"bare_ok", 200, "OK", false},
                                           AnswerCase{"fewer_taken", 200, "OK:4", false},
                                           AnswerCase{"not_a_count", 200, "OK:5x", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No answer at all (the terminal closed the connection before reading it, or
// the server was slower than the terminal waits): the terminal counts itself
// offline, asks for its options again after ErrorDelay and sends the batch
// again.
TEST(PushClient, DroppedAnswerBringsOptionsAndTheSameBatchAgain) {
    PushTestServer server([](const Seen& s, const auto&) { return willing(s, 60, 0.3); });
    zksim::PushClient client(client_config(server.port(), 5));
    // Set before start() so that it covers the first batch. The options answer does not use it up:
    // the order expected below has the batch, not a second options request, in second place.
    client.drop_answers(1);
    client.start();
    ASSERT_TRUE(poll_until(20, [&] { return client.stats().batches_acknowledged == 1; }));

    const auto all = server.requests();
    // At least four, because a poll may already have followed the acknowledged batch.
    ASSERT_GE(all.size(), 4u);
    EXPECT_TRUE(is_options(all[0]) && is_attlog(all[1]) && is_options(all[2]) && is_attlog(all[3]));
    EXPECT_EQ(all[3].body, all[1].body);
    // The client does not wait for this answer, so its 0.3 s may begin shortly before the server
    // notes the batch; 0.25 s is the least that can be asked.
    EXPECT_GE(seconds_between(all[1], all[2]), 0.3 - noted_late_seconds);
    const zksim::PushStats stats = client.stats();
    EXPECT_EQ(stats.answers_dropped, 1);
    EXPECT_EQ(stats.batches_sent, 2);
    // The batch went out twice, but its five records count once, with the answer that was read.
    EXPECT_EQ(stats.records_acknowledged, 5u);
}

TEST(PushClient, SlowServerIsGivenUpAfterTheAnswerTimeAndTheBatchSentAgain) {
    PushTestServer server([](const Seen& s, const std::vector<Seen>& earlier) {
        Reply r = willing(s, 60, 0.3);
        // Longer than the 20 s poll_until allows, so the test cannot pass by the late answer
        // arriving after all. Later batches are answered at once.
        if (is_attlog(s) && only(earlier, is_attlog).empty()) r.delay_seconds = 30;
        return r;
    });
    zksim::PushClientConfig config = client_config(server.port(), 5);
    config.answer_timeout_seconds = 0.5;
    zksim::PushClient client(config);
    client.start();
    ASSERT_TRUE(poll_until(20, [&] { return client.stats().batches_acknowledged == 1; }));

    const auto batches = server.requests(attlog_prefix);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].body, batches[0].body);
    // The client waits 0.5 s for the answer and then 0.3 s of ErrorDelay; less the 0.05 s
    // allowance that makes 0.75 s.
    EXPECT_GE(seconds_between(batches[0], batches[1]), 0.5 + 0.3 - noted_late_seconds);
    const zksim::PushStats stats = client.stats();
    EXPECT_EQ(stats.timeouts, 1);
    // One at the start and one after the timeout, which put the client offline.
    EXPECT_EQ(stats.options_requests, 2);
    EXPECT_NE(stats.last_failure.find("no answer within 0.5 s"), std::string::npos) << stats.last_failure;
}

// stop() ends every wait: an answer that would take ten minutes, a poll
// delay of ten minutes, an error delay of ten minutes after a refused
// connection.
TEST(PushClient, StopsWithinASecondWhateverItWaitsFor) {
    struct Case {
        const char* name;
        bool server_listening;
        double answer_delay;
        // Tells from the counters that the client has reached the wait under test; stopping
        // earlier would measure something else.
        std::function<bool(const zksim::PushStats&)> waiting;
    };
    const std::vector<Case> cases = {
        {"answer", true, 600, [](const zksim::PushStats& s) { return s.batches_sent == 1; }},
        {"poll delay", true, 0, [](const zksim::PushStats& s) { return s.polls == 1; }},
        {"error delay", false, 0, [](const zksim::PushStats& s) { return s.connect_failures == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that one case can destroy the server before the client starts.
        auto server = std::make_unique<PushTestServer>([&c](const Seen& s, const auto&) {
            Reply r = willing(s, 600, 600);
            if (is_attlog(s)) r.delay_seconds = c.answer_delay;
            return r;
        });
        zksim::PushClientConfig config = client_config(server->port(), 5);
        // The port was read above, so the client now connects to a port where nothing listens and
        // is refused.
        if (!c.server_listening) server.reset();
        // Raised so that the answer case is ended by stop() and not by the client's own timeout.
        config.answer_timeout_seconds = 600;
        // Needed from the config: without a server no options arrive to set ErrorDelay.
        config.error_delay_seconds = 600;
        zksim::PushClient client(config);
        client.start();
        ASSERT_TRUE(poll_until(20, [&] { return c.waiting(client.stats()); }));
        const auto before = std::chrono::steady_clock::now();
        client.stop();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 1.0);
        // The five records are acknowledged only in the poll delay case; in the others the answer
        // never came or there was no server.
        EXPECT_EQ(client.stats().records_acknowledged, c.answer_delay > 0 || !c.server_listening ? 0u : 5u);
    }
}

// The settings are checked in the constructor, so no server is needed and start() is never
// reached.
TEST(PushClient, RefusesASettingItCannotUse) {
    const std::vector<std::function<void(zksim::PushClientConfig&)>> bad = {
        [](auto& c) { c.server_address = "localhost"; },
        [](auto& c) { c.source_address = "127.0.0.300"; },
        [](auto& c) { c.server_port = 0; },
        [](auto& c) { c.batch_records = 0; },
    };
    for (const auto& spoil : bad) {
        // A fresh valid config each time, so that the one spoiled setting must be the cause of the
        // exception.
        zksim::PushClientConfig config = client_config(4370, 1);
        spoil(config);
        EXPECT_THROW(zksim::PushClient client(config), std::invalid_argument);
    }
}

}  // namespace
