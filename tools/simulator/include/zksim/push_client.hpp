// A simulated terminal in push mode: the HTTP client of a push server. It
// asks for its options, uploads its attendance log in batches, then each new
// punch, polls for commands every Delay seconds and posts further tables when
// asked. Each request is one connection (Connection: close), as terminals
// do. Runs on a thread of its own; every public member is safe to call from
// any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zksim/simulator.hpp"

namespace zksim {

struct PushClientConfig {
    std::string server_address = "127.0.0.1";  // IPv4 address of the push server
    int server_port = 0;
    // Local IPv4 address the requests come from (a receiver admits terminals
    // by address); empty: chosen by the system.
    std::string source_address;
    std::string serial_number = "SIM0000001";
    std::string push_version = "2.4.1";
    int language = 69;                              // English
    std::string firmware_version = "Ver 6.60 Sim";  // reported in the polls' INFO
    std::vector<SimUser> users;                     // counted in the polls' INFO
    std::vector<SimPunch> attendance;               // the log: uploaded from the first record on
    std::vector<std::string> operlog;               // OPERLOG lines, posted once after the log
    std::size_t batch_records = 128;                // at most this many lines per ATTLOG post
    // A request's whole exchange, from connect to the answer's last byte; a
    // server slower than that counts as gone.
    double answer_timeout_seconds = 20;
    // The waits until the options name them (ErrorDelay, Delay); when set,
    // the overrides replace what the options say, so tests need not wait a
    // receiver's real delays.
    double error_delay_seconds = 30;
    double delay_seconds = 30;
    std::optional<double> error_delay_override;
    std::optional<double> delay_override;
    // One line per request and notable event; called from the client's
    // thread.
    std::function<void(const std::string&)> on_note;
};

struct PushStats {
    int options_requests = 0;
    int options_received = 0;      // options requests answered 200
    int batches_sent = 0;          // ATTLOG posts, sent again ones included
    int batches_acknowledged = 0;  // answered OK:<n>, n the lines posted
    int batches_refused = 0;       // answered otherwise: sent again after ErrorDelay
    int table_posts = 0;           // posts of other tables answered 2xx
    int polls = 0;                 // getrequest polls answered
    int answers_dropped = 0;       // requests closed before their answer was read (drop_answers)
    int timeouts = 0;              // no whole answer within answer_timeout_seconds
    int connect_failures = 0;
    std::size_t records_acknowledged = 0;
    double last_batch_seconds = 0;               // the last acknowledged batch: connect to its answer
    std::map<std::string, std::string> options;  // the last options answer, as parsed
    std::string last_failure;                    // empty until a request fails
};

class PushClient {
public:
    // Throws std::invalid_argument for an address that is no IPv4 address or
    // a batch size of 0.
    explicit PushClient(PushClientConfig config);
    ~PushClient();  // stops
    PushClient(const PushClient&) = delete;
    PushClient& operator=(const PushClient&) = delete;

    void start();
    // Returns within about a second: a request in flight is abandoned.
    void stop();

    // Adds the punch to the log; it goes out at once when the options said
    // Realtime=1, else with the next poll.
    void punch(const SimPunch& punch);
    // Queues a post of `body` to the table (OPERLOG, USERINFO, ...): sent after
    // the pending attendance and again after ErrorDelay until answered 2xx.
    void post_table(const std::string& table, const std::string& body);
    // The next `count` ATTLOG posts are sent and their connection closed
    // before the answer is read: the terminal never learns it was delivered.
    void drop_answers(int count);

    PushStats stats() const;
    std::vector<SimPunch> attendance() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An attendance record as an ATTLOG line, without its LF: PIN, time, status
// (punch state), verify, workcode (empty) and two reserved fields, TAB
// separated.
std::string attlog_line(const SimPunch& punch);

// `text` percent-encoded for a query value; commas stay, as INFO lists use them.
std::string query_value(const std::string& text);

}  // namespace zksim
