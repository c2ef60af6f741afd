// The push client: one thread runs the terminal's cycle (options, batches,
// other tables, polls). Each request is one exchange on the client's own
// io_context, bounded as a whole, so stop() can cancel the one in flight and
// a slow server costs at most answer_timeout_seconds.
#include "zksim/push_client.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/seconds.hpp"

namespace zksim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A push server answers with a few lines; anything far larger is no answer.
constexpr std::uint64_t answer_body_limit = 64 * 1024;
// Delays an options answer may set: 0 would make the terminal spin.
constexpr double shortest_delay = 0.05;
constexpr double longest_delay = 3600;
// The stamp captured from real terminals; what it means is not known, so a
// receiver must not depend on it.
constexpr char stamp[] = "9999";
constexpr char user_agent[] = "zksim-push/1";

// Takes numeric addresses and looks up no names; `what` tells in the exception which setting was
// wrong.
asio::ip::address_v4 ipv4(const std::string& text, const char* what) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address_v4(text, ec);
    if (ec) throw std::invalid_argument(std::string(what) + " '" + text + "' is not an IPv4 address");
    return address;
}

// "OK:<n>" (one report writes "OK: <n>"): the server took n records.
std::optional<std::size_t> acknowledged_count(const std::string& body) {
    // Finds the last character that isn't white space, so a trailing line break doesn't spoil the
    // count. In "OK: 12\r\n" it is the 2; the scan then starts at the 1 and builds 1, then 12.
    std::size_t end = body.find_last_not_of(" \t\r\n");
    if (end == std::string::npos || body.compare(0, 3, "OK:") != 0) return std::nullopt;
    std::size_t at = body.find_first_not_of(' ', 3);
    // Nothing but blanks after the colon leaves no digits to read, which is no count rather than a
    // count of 0.
    if (at == std::string::npos || at > end) return std::nullopt;
    std::size_t n = 0;
    for (; at <= end; ++at) {
        // The bound is tested before another digit is added, so a long run of digits ends here
        // instead of overflowing n.
        if (body[at] < '0' || body[at] > '9' || n > 1000000) return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(body[at] - '0');
    }
    return n;
}

// "GET OPTION FROM: <sn>", then Key=Value lines.
std::map<std::string, std::string> parse_options(const std::string& body) {
    std::map<std::string, std::string> options;
    std::size_t from = 0;
    while (from < body.size()) {
        std::size_t nl = body.find('\n', from);
        // The last line may lack its newline.
        if (nl == std::string::npos) nl = body.size();
        std::string line = body.substr(from, nl - from);
        from = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t eq = line.find('=');
        // Lines without '=' or with nothing before it are skipped, which drops the heading. The
        // first '=' splits, so a value may contain more of them, and a repeated key keeps its last
        // value.
        if (eq != std::string::npos && eq > 0) options[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return options;
}

// Returns nothing for a missing, empty, negative or partly numeric value, and the caller then
// keeps the delay it has. A valid one is clamped: "0" becomes 0.05 and "7200" becomes 3600.
std::optional<double> delay_option(const std::map<std::string, std::string>& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(it->second.c_str(), &end);
    if (it->second.empty() || *end != '\0' || !(value >= 0)) return std::nullopt;
    return std::min(std::max(value, shortest_delay), longest_delay);
}

// Quotes at most 60 characters of an answer for a note, with line breaks and tabs turned into
// blanks so that the note stays on one line.
std::string shown(const std::string& body) {
    std::string text = body.substr(0, 60);
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return "'" + text + (body.size() > 60 ? "...'" : "'");
}

// How an exchange ended. `answered` means that a complete HTTP answer was read, whatever its
// status; `stopped` that stop() prevented or cancelled it; `dropped` that the client closed the
// connection on purpose after sending.
enum class Outcome { answered, stopped, connect_failed, timed_out, dropped, failed };

// Status and body are filled in for `answered`, error for an exchange that failed on the way. The
// default outcome is `failed`, so an early return needs to set nothing but the error.
struct Result {
    Outcome outcome = Outcome::failed;
    unsigned status = 0;
    std::string body;
    std::string error;
    double seconds = 0;
};

// What one step of the cycle came to.
enum class Step { done, failed, stopped };

}  // namespace

std::string query_value(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char because a negative char would be out of range for isalnum and would
    // index hex wrongly. A blank, 0x20, becomes "%20". The comma is kept as it is, which leaves
    // the list built by info() readable.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ',') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Fields are separated by tabs: user id, time, punch, verify, an empty one and two zeros. The line
// has no newline; send_batch() adds it.
std::string attlog_line(const SimPunch& p) {
    char time[40];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", p.time.year, p.time.month, p.time.day,
                  p.time.hour, p.time.minute, p.time.second);
    return p.user_id + '\t' + time + '\t' + std::to_string(p.punch) + '\t' + std::to_string(p.verify) +
           "\t\t0\t0";
}

// Holds the client's state and the work of its thread. run() calls step() again and again, and
// each step makes at most one request through exchange(). The mutex guards what other threads
// reach through PushClient: the stop flag, the log, the tables and the counters. It is released
// before a request is made, so punch() and stats() don't wait for the server.
struct PushClient::Impl {
    explicit Impl(PushClientConfig c)
        : config(std::move(c)),
          server(ipv4(config.server_address, "server address"),
                 static_cast<unsigned short>(config.server_port)),
          error_delay(config.error_delay_override.value_or(config.error_delay_seconds)),
          delay(config.delay_override.value_or(config.delay_seconds)) {
        // The cast in the initializer above wraps a port that is too large (70000 becomes 4464),
        // so the range is tested on the original int, and the exception keeps the wrapped one from
        // being used.
        if (config.server_port < 1 || config.server_port > 65535)
            throw std::invalid_argument("server port " + std::to_string(config.server_port) +
                                        " is not from 1 to 65535");
        // Port 0 leaves the choice of source port to the system.
        if (!config.source_address.empty())
            source = tcp::endpoint(ipv4(config.source_address, "source address"), 0);
        // With 0 send_batch() would take no records, and the log would never be worked off.
        if (config.batch_records == 0) throw std::invalid_argument("a batch needs at least one record");
        // The configured records count as not yet acknowledged, so they are uploaded once the
        // options are in.
        log = config.attendance;
        if (!config.operlog.empty()) {
            std::string body;
            for (const std::string& line : config.operlog) body += line + "\n";
            tables.emplace_back("OPERLOG", body);
        }
    }

    // Declared before the members whose initializers read it; members are initialized in order of
    // declaration.
    PushClientConfig config;
    tcp::endpoint server;
    std::optional<tcp::endpoint> source;
    asio::io_context io;
    beast::tcp_stream* in_flight = nullptr;  // touched on the client's thread only

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Set by stop() and not cleared again, so a stopped client can't be restarted.
    bool stopping = false;
    std::vector<SimPunch> log;
    std::size_t acknowledged = 0;  // the first records of the log, which the server took
    std::deque<std::pair<std::string, std::string>> tables;
    // The number of batches still to be sent without reading the answer.
    int drops_left = 0;
    PushStats stats;
    std::thread thread;

    // The client's thread only.
    bool online = false;      // options received since the last network failure
    bool realtime = false;    // new punches go out at once
    bool upload_due = false;  // without realtime: the log is sent after the options and at each poll
    double error_delay;
    double delay;
    Clock::time_point next_poll;

    std::string failure_noted;  // the last failure told, so that one repeated is told once

    // Runs the callback on the client's thread and without the mutex held, so the callback may
    // call stats() or punch(). It must not call stop(), which would make the thread join itself.
    void note(const std::string& text) const {
        if (config.on_note) config.on_note("push " + config.serial_number + ": " + text);
    }

    // Stays silent while the same text repeats, so a server that is down for hours gives one note.
    // Another failure, or the same one after a success, is told again.
    void note_failure(const std::string& text) {
        if (text == failure_noted) return;
        failure_noted = text;
        note(text);
    }

    void note_success(const std::string& text) {
        failure_noted.clear();
        note(text);
    }

    // Encodes the serial number itself; `query` must start with '&' and have its values encoded
    // already.
    std::string target(const std::string& path, const std::string& query) const {
        return path + "?SN=" + query_value(config.serial_number) + query;
    }

    // Makes one request on a connection of its own and blocks until the outcome is known. Connect,
    // write and read are chained handlers that fill `result`, and io.run() below carries them out
    // on this thread. With `drop` the chain ends after the write.
    Result exchange(http::verb verb, const std::string& target, const std::string& body, bool drop) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Test and restart share the lock with the flag set in stop(). Either the flag is seen
            // here and no exchange begins, or stop() posts its cancel after the restart and
            // io.run() below executes it.
            if (stopping) {
                Result stopped;
                stopped.outcome = Outcome::stopped;
                return stopped;
            }
            // A run() that ran out of work leaves the io_context stopped; without this the next
            // run() would return at once.
            io.restart();
        }
        const auto begun = Clock::now();
        Result result;
        beast::tcp_stream stream(io);
        beast::error_code ec;
        // Opened by hand, because the socket has to exist before it can be bound to the source
        // address.
        stream.socket().open(tcp::v4(), ec);
        if (!ec && source) stream.socket().bind(*source, ec);
        if (ec) {
            result.error = "cannot send from " + config.source_address + ": " + ec.message();
            return result;
        }
        http::request<http::string_body> request{verb, target, 11};
        request.set(http::field::host, server.address().to_string() + ":" + std::to_string(server.port()));
        request.set(http::field::user_agent, user_agent);
        request.set(http::field::accept, "*/*");
        request.set(http::field::connection, "close");
        if (verb == http::verb::post) {
            request.body() = body;
            // Sets Content-Length from the body.
            request.prepare_payload();
        }
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // An answer above the limit ends the read with an error, so it counts as a failed
        // exchange.
        parser.body_limit(answer_body_limit);

        // Shared by the three handlers. A timeout can strike in any of them and outranks the
        // outcome that step would give; operation_aborted is what the cancel() from stop() leads
        // to.
        auto failed = [&](Outcome outcome, const char* step, const beast::error_code& e) {
            result.outcome = e == beast::error::timeout ? Outcome::timed_out : outcome;
            if (e == asio::error::operation_aborted) result.outcome = Outcome::stopped;
            result.error =
                std::string(step) + ": " +
                (e == beast::error::timeout
                     ? "no answer within " + base::seconds_text(config.answer_timeout_seconds) + " s"
                     : e.message());
        };
        in_flight = &stream;
        // Set once for the whole chain, so connect, write and read share a single time limit
        // instead of getting one apiece.
        stream.expires_after(base::steady_duration(config.answer_timeout_seconds));
        stream.async_connect(server, [&](const beast::error_code& connected) {
            if (connected) return failed(Outcome::connect_failed, "connect", connected);
            http::async_write(stream, request, [&](const beast::error_code& sent, std::size_t) {
                if (sent) return failed(Outcome::failed, "send", sent);
                // The request has gone out in full, so the server may well have stored the
                // records. As they stay unacknowledged here, the same batch is sent again, and the
                // server gets to see duplicates.
                if (drop) {
                    beast::error_code ignored;
                    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                    stream.close();
                    result.outcome = Outcome::dropped;
                    return;
                }
                http::async_read(stream, buffer, parser, [&](const beast::error_code& read, std::size_t) {
                    if (read) return failed(Outcome::failed, "answer", read);
                    result.outcome = Outcome::answered;
                    result.status = parser.get().result_int();
                    result.body = parser.get().body();
                });
            });
        });
        // Returns when no handler is left to run. The handlers refer to the locals above, which
        // therefore have to live until then.
        io.run();
        // The stream ends with this function, so the pointer that stop() cancels through must not
        // outlast it.
        in_flight = nullptr;
        result.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        return result;
    }

    // A request without an answer: the terminal counts itself offline and
    // asks for its options again after ErrorDelay.
    Step unanswered(const Result& r, const std::string& what) {
        // A stop is no failure: it is neither counted nor noted.
        if (r.outcome == Outcome::stopped) return Step::stopped;
        online = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (r.outcome == Outcome::timed_out) ++stats.timeouts;
            if (r.outcome == Outcome::connect_failed) ++stats.connect_failures;
            if (r.outcome == Outcome::dropped) ++stats.answers_dropped;
            stats.last_failure =
                r.outcome == Outcome::dropped ? what + ": answer not read" : what + ": " + r.error;
        }
        note_failure(r.outcome == Outcome::dropped ? what + " sent, connection closed before its answer"
                                                   : what + " failed (" + r.error + "); trying again every " +
                                                         base::seconds_text(error_delay) + " s");
        return Step::failed;
    }

    // The server did answer, but not with success. `online` is left as it is, so once the options
    // are in, the same batch, table or request is tried again after the error delay without asking
    // for them anew.
    Step refused(const std::string& what, const Result& r) {
        const std::string failure =
            what + " answered " + std::to_string(r.status) + " " + shown(r.body) + "; sending again";
        {
            std::lock_guard<std::mutex> lock(mutex);
            stats.last_failure = failure;
        }
        note_failure(failure + " in " + base::seconds_text(error_delay) + " s");
        return Step::failed;
    }

    Step ask_options() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++stats.options_requests;
        }
        const Result r =
            exchange(http::verb::get,
                     target("/iclock/cdata", "&options=all&pushver=" + query_value(config.push_version) +
                                                 "&language=" + std::to_string(config.language)),
                     {}, false);
        if (r.outcome != Outcome::answered) return unanswered(r, "options request");
        if (r.status != 200) return refused("options request", r);
        auto options = parse_options(r.body);
        // An override from the config comes first, then the server's value if it is usable, then
        // the value in force so far. The same order holds for the delay below.
        error_delay =
            config.error_delay_override.value_or(delay_option(options, "ErrorDelay").value_or(error_delay));
        delay = config.delay_override.value_or(delay_option(options, "Delay").value_or(delay));
        // A missing key reads as an empty string, which turns real-time uploads off.
        realtime = options["Realtime"] == "1";
        online = true;
        // Lets the stored log go out now even without realtime. The first poll is due at once too,
        // but step() sends batches and tables before it.
        upload_due = true;
        next_poll = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++stats.options_received;
            // Moves the map away, so it has to follow the last reading of an option.
            stats.options = std::move(options);
        }
        note_success("options received: Delay " + base::seconds_text(delay) + " s, ErrorDelay " +
                     base::seconds_text(error_delay) + " s, " +
                     (realtime ? "real-time uploads" : "uploads with the polls"));
        return Step::done;
    }

    // Without realtime, upload_due stays set until the log is fully acknowledged, so a long log
    // goes out batch after batch. It is cleared then, and later punches wait for the next poll to
    // set it again.
    bool upload_pending() {
        std::lock_guard<std::mutex> lock(mutex);
        if (log.size() == acknowledged) upload_due = false;
        return log.size() > acknowledged && (realtime || upload_due);
    }

    // Sends the oldest unacknowledged records and moves `acknowledged` past them when the server
    // confirms exactly that number. With 250 records, 200 acknowledged and batches of 100, it
    // sends the last 50. Punches added meanwhile go to the end of the log and don't shift the ones
    // being sent.
    Step send_batch() {
        std::string body;
        std::size_t lines = 0;
        bool drop = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines = std::min(config.batch_records, log.size() - acknowledged);
            for (std::size_t i = acknowledged; i < acknowledged + lines; ++i)
                body += attlog_line(log[i]) + "\n";
            drop = drops_left > 0;
            // Used up when the batch is prepared, whether or not the connection then succeeds.
            if (drop) --drops_left;
            ++stats.batches_sent;
        }
        const std::string what = "batch of " + std::to_string(lines) + (lines == 1 ? " record" : " records");
        const Result r =
            exchange(http::verb::post, target("/iclock/cdata", std::string("&table=ATTLOG&Stamp=") + stamp),
                     body, drop);
        if (r.outcome != Outcome::answered) return unanswered(r, what);
        const auto taken = acknowledged_count(r.body);
        // A count that is missing or differs from the lines sent is a refusal even with a 2xx
        // status. Nothing is taken as partly acknowledged; the whole batch is sent again.
        if (r.status / 100 != 2 || taken != lines) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++stats.batches_refused;
            }
            return refused(what, r);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Adds the number sent rather than using the size of the log, which may have grown
            // during the exchange.
            acknowledged += lines;
            ++stats.batches_acknowledged;
            stats.records_acknowledged += lines;
            stats.last_batch_seconds = r.seconds;
        }
        note_success(what + " acknowledged (" + shown(r.body) + ")");
        return Step::done;
    }

    // Returns a copy and leaves the entry queued, so a post that fails is still first in line for
    // the next attempt.
    std::optional<std::pair<std::string, std::string>> next_table() {
        std::lock_guard<std::mutex> lock(mutex);
        if (tables.empty()) return std::nullopt;
        return tables.front();
    }

    Step send_table(const std::pair<std::string, std::string>& post) {
        const std::string what = post.first + " post";
        const Result r = exchange(
            http::verb::post,
            target("/iclock/cdata", "&table=" + query_value(post.first) + "&Stamp=" + std::string(stamp)),
            post.second, false);
        if (r.outcome != Outcome::answered) return unanswered(r, what);
        // Any 2xx status will do here; unlike a batch, a table needs no count in the answer.
        if (r.status / 100 != 2) return refused(what, r);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The front is still the entry just sent: post_table() adds at the back, and entries
            // are removed nowhere else.
            tables.pop_front();
            ++stats.table_posts;
        }
        note_success(what + " answered " + shown(r.body));
        return Step::done;
    }

    // Firmware, users, fingerprints, records, IP address, fingerprint and
    // face algorithms, faces needed, faces, feature flags, cards, user
    // photos, attendance photos.
    std::string info() {
        std::size_t records = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            records = log.size();
        }
        return config.firmware_version + "," + std::to_string(config.users.size()) + ",0," +
               std::to_string(records) + "," + config.source_address + ",10,7,15,0,111,0,0,0";
    }

    // Commands are not run: a poll's answer is only read.
    Step poll() {
        const Result r = exchange(http::verb::get,
                                  target("/iclock/getrequest", "&INFO=" + query_value(info())), {}, false);
        if (r.outcome != Outcome::answered) return unanswered(r, "poll");
        // Counted from the end of the exchange, so a slow answer doesn't shorten the pause after
        // it.
        next_poll = Clock::now() + base::steady_duration(delay);
        // Without realtime this is what releases the punches collected since the last upload.
        upload_due = true;
        // Ends a run of failures without a note of its own, as polls are too frequent to report
        // one by one.
        failure_noted.clear();
        std::lock_guard<std::mutex> lock(mutex);
        ++stats.polls;
        return Step::done;
    }

    // Waits until `until`, a stop or, when `for_work`, something to send;
    // false on stop.
    bool pause_until(Clock::time_point until, bool for_work) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_until(lock, until, [&] {
            return stopping || (for_work && ((realtime && log.size() > acknowledged) || !tables.empty()));
        });
        return !stopping;
    }

    // Does the first thing that is due, in a fixed order: options while offline, then batches,
    // tables and a poll. If nothing is due it sleeps until the next poll or new work. As one call
    // does one thing, a poll waits until the uploads that are due have gone out.
    Step step() {
        if (!online) return ask_options();
        if (upload_pending()) return send_batch();
        if (auto post = next_table()) return send_table(*post);
        if (Clock::now() >= next_poll) return poll();
        return pause_until(next_poll, true) ? Step::done : Step::stopped;
    }

    // The thread's main function. Failed steps are retried without limit, with the error delay in
    // between; a stop is the one way out.
    void run() {
        for (;;) {
            const Step s = step();
            if (s == Step::stopped) return;
            if (s == Step::failed && !pause_until(base::steady_after(error_delay), false)) return;
        }
    }
};

PushClient::PushClient(PushClientConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Destroying a std::thread that is still joinable would end the program, so the thread is joined
// first.
PushClient::~PushClient() { stop(); }

void PushClient::start() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // After stop() the thread is no longer joinable, so the flag is tested as well to refuse a
    // second start.
    if (impl_->thread.joinable() || impl_->stopping)
        throw std::logic_error("the push client was already started");
    impl_->thread = std::thread([this] { impl_->run(); });
}

// Sets the flag first, so that a thread woken from its pause, or returning from a cancelled
// exchange, finds it and leaves. Then it wakes the pause, cancels the request and joins. A later
// call, such as the destructor's, finds nothing to join. Without an exchange in progress the
// posted handler simply isn't run.
void PushClient::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    // Runs on the client's thread inside the exchange in flight, if any;
    // after it, no exchange starts.
    asio::post(impl_->io, [impl = impl_.get()] {
        if (impl->in_flight != nullptr) impl->in_flight->cancel();
    });
    if (impl_->thread.joinable()) impl_->thread.join();
}

// May be called before start(); the record then waits in the log. Once the thread runs, the
// wake-up ends its pause if realtime is on.
void PushClient::punch(const SimPunch& punch) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->log.push_back(punch);
    }
    impl_->wake.notify_all();
}

// Queues the body as given, to be sent in one post after the batches that are due.
void PushClient::post_table(const std::string& table, const std::string& body) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->tables.emplace_back(table, body);
    }
    impl_->wake.notify_all();
}

// Replaces the number still outstanding instead of adding to it; 0 ends the dropping.
void PushClient::drop_answers(int count) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->drops_left = count;
}

// Returns a copy made under the lock, so the counters belong to one moment even while the thread
// goes on.
PushStats PushClient::stats() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->stats;
}

// The whole log, including the records the server has already acknowledged.
std::vector<SimPunch> PushClient::attendance() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->log;
}

}  // namespace zksim
