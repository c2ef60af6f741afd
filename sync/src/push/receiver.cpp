#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "../deadline_thread.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "common/time_text.hpp"
#include "syncsvc/forward.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/net/access.hpp"
#include "syncsvc/net/listener.hpp"
#include "syncsvc/push/attlog.hpp"
#include "syncsvc/push/batch.hpp"
#include "syncsvc/push/options_answer.hpp"
#include "syncsvc/push/routes.hpp"
#include "syncsvc/push/upload_pool.hpp"
#include "syncsvc/push_receiver.hpp"

namespace syncsvc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Bounds on what a terminal, or anything else that reaches the port, can
// make the receiver hold.
// A request head as terminals send it is a few hundred bytes (the query with
// INFO and pushcommkey included); 8 KiB is what HTTP servers commonly allow.
constexpr std::uint32_t max_head_bytes = 8 * 1024;
// A batch of 128 lines of twelve fields is some 40 KB; 512 KiB takes the
// largest batch a terminal may send with room, and a stray attendance photo.
constexpr std::uint64_t max_body_bytes = 512 * 1024;
// A whole request, head and body, must arrive within this: on a LAN a batch
// takes milliseconds, and a peer that trickles bytes holds a connection no
// longer.
constexpr auto request_read_limit = 10s;
constexpr auto answer_write_limit = 10s;
// Each terminal has one connection at a time (one request per connection);
// 64 lets a site's terminals all call at once, and bounds memory to 64
// times the largest request. Past it a connection is answered 503 at once.
constexpr int max_connections = 64;
// Threads that upload (and look names up): two batches of 16 uploads at
// once; further batches wait their turn in the pool's queue.
constexpr int upload_threads = 32;
// After an error answer the rest of what the peer sends is read and thrown
// away for a short while, so closing does not reset the connection before
// the peer reads the answer.
constexpr auto drain_limit = 2s;
constexpr std::size_t drain_max_bytes = 1024 * 1024;
// Lines about a stranger, a bad request, an accept failure: once per
// address (and kind) in these spans, so nothing outside can flood the log.
constexpr auto stranger_line_interval = 10min;
constexpr auto bad_request_line_interval = 1min;

}  // namespace

struct PushReceiver::Core : std::enable_shared_from_this<PushReceiver::Core> {
    explicit Core(const Settings& s) : settings(s), access(s.push.devices) {}

    const Settings& settings;
    // Before io: a connection that io's end destroys counts itself out here.
    std::atomic<int> connections{0};
    std::atomic<bool> stopping{false};
    // Handlers queued in io hold connections (which refer to this core)
    // and never the core itself, so no cycle keeps it alive; jobs on the
    // pool hold the core, and the stop drops those that wait.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    net::AcceptLoop accepting{acceptor, stopping, [this](tcp::socket s) { take(std::move(s)); },
                              [this](const beast::error_code& ec) { accept_failed(ec); }};
    std::unique_ptr<push::UploadPool> pool;
    std::optional<DeadlineThread> io_thread;
    net::AccessList access;
    net::NoticeLimiter notices;
    std::mutex once_mutex;
    std::set<std::string> said_once;
    // A terminal may name any table; past this many notes nothing more is
    // said once, rather than remembering without end.
    static constexpr std::size_t max_said_once = 1024;

    // True the first time for `key` in this run (an entry of PUSH_DEVICES
    // and what was said about it).
    bool first_time(const std::string& key) {
        std::lock_guard<std::mutex> lock(once_mutex);
        if (said_once.size() >= max_said_once) return false;
        return said_once.insert(key).second;
    }
    void take(tcp::socket socket);
    void accept_failed(const beast::error_code& ec);
    void refuse_busy(tcp::socket socket);
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(PushReceiver::Core& core, tcp::socket socket) : core_(core), stream_(std::move(socket)) {
        ++core_.connections;
        peer_ = net::peer_address(stream_.socket());
    }
    ~Connection() { --core_.connections; }

    void start() {
        parser_.emplace();
        parser_->header_limit(max_head_bytes);
        parser_->body_limit(max_body_bytes);
        stream_.expires_after(request_read_limit);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

private:
    void on_read(beast::error_code ec) {
        if (ec == http::error::end_of_stream && buffer_.size() == 0) return;  // closed without a request
        if (ec == beast::error::timeout) {
            bad_request_line("its request did not arrive whole within " +
                             std::to_string(std::chrono::seconds(request_read_limit).count()) +
                             " s; the connection is closed");
            return;  // the stream closed the socket at its limit
        }
        if (ec == http::error::header_limit) {
            return refuse(431, "its request head is larger than " + std::to_string(max_head_bytes / 1024) +
                                   " KiB, more than a terminal sends");
        }
        if (ec == http::error::body_limit) {
            return refuse(413, "its request body is larger than " + std::to_string(max_body_bytes / 1024) +
                                   " KiB, more than a terminal's batch");
        }
        if (ec) return refuse(400, "what it sent is no HTTP request (" + ec.message() + ")");
        request_ = parser_->release();
        if (auto terminal = core_.access.entry_of(peer_)) return handle(*terminal);
        if (!core_.access.has_names()) return stranger();
        // A host name may have a new address: look it up on the pool, which
        // may wait on the name server, and go on here.
        auto self = shared_from_this();
        const bool queued = core_.pool->submit([self, core = core_.shared_from_this()] {
            auto terminal = core->access.entry_of_refreshed(self->peer_);
            asio::post(core->io, [self, terminal] {
                if (terminal) {
                    self->handle(*terminal);
                } else {
                    self->stranger();
                }
            });
        });
        if (!queued) stranger();
    }

    void stranger() {
        if (core_.notices.due("stranger " + peer_, stranger_line_interval)) {
            log_message(
                Severity::warning,
                "Push request from " + peer_ +
                    " refused (403): that address is not in PUSH_DEVICES; if it is a terminal of this "
                    "site, add it to PUSH_DEVICES in .env (this is said once per 10 minutes per address)");
        }
        answer(http::status::forbidden, "ERROR: this address may not push here");
    }

    // A stranger's bad requests share its one line per 10 minutes, so no
    // address outside PUSH_DEVICES can fill the log.
    void bad_request_line(const std::string& why, int status = 0) {
        const bool known = core_.access.entry_of(peer_).has_value();
        const bool due = known ? core_.notices.due("bad " + std::to_string(status) + " " + peer_,
                                                   bad_request_line_interval)
                               : core_.notices.due("stranger " + peer_, stranger_line_interval);
        if (due)
            log_message(Severity::warning, "Push request from " + peer_ + " refused: " + why +
                                               (known ? "" : "; that address is not in PUSH_DEVICES either"));
    }

    void refuse(int status, const std::string& why) {
        bad_request_line(why + " (answered " + std::to_string(status) + ")", status);
        answer(static_cast<http::status>(status), "ERROR: " + why, true);
    }

    void handle(const std::string& terminal) {
        terminal_ = terminal;
        const std::string method(request_.method_string());
        const push::Route r = push::route(method, std::string(request_.target()));
        const std::string prefix = "[" + terminal + "] ";
        if (!r.serial.empty()) health().push_request(terminal, r.serial, r.firmware);
        switch (r.kind) {
            case push::RouteKind::options:
                return answer(http::status::ok,
                              push::options_body(r.serial, push::local_zone_offset_minutes()));
            case push::RouteKind::attendance:
                return attendance();
            case push::RouteKind::other_table: {
                // Not forwarded and never logged: a USER line holds a
                // password in the clear.
                if (core_.first_time(terminal + " table " + base::ascii_lower(r.table)))
                    log_message(prefix + "PUSH table " + base::utf8_prefix(r.table, 32) +
                                " is taken and not forwarded: sync forwards attendance (ATTLOG) only");
                const std::string& body = request_.body();
                std::size_t lines = 0;
                for (std::size_t at = 0; at < body.size();) {
                    std::size_t end = body.find('\n', at);
                    if (end == std::string::npos) end = body.size();
                    if (end > at + (body[end - 1] == '\r' ? 1 : 0)) ++lines;
                    at = end + 1;
                }
                return answer(http::status::ok, "OK:" + std::to_string(lines));
            }
            case push::RouteKind::command_poll:
            case push::RouteKind::command_result:
            case push::RouteKind::ping:
                return answer(http::status::ok, "OK");
            case push::RouteKind::access_control:
                if (core_.first_time(terminal + " access control"))
                    log_message(Severity::warning,
                                prefix +
                                    "this terminal speaks the access-control push dialect (/iclock/registry, "
                                    "table=rtlog), which sync does not read: set it to the attendance push "
                                    "protocol in its menu, or read it on port 4370 instead (in DEVICE_IP, "
                                    "and out of PUSH_DEVICES)");
                return answer(http::status::bad_request,
                              "ERROR: the access-control push dialect is not read here");
            case push::RouteKind::bad_request:
                return refuse(400, r.problem);
            case push::RouteKind::unknown:
                break;
        }
        refuse(404, std::string("it asked for ") + std::string(request_.target().substr(0, 80)) +
                        ", which is no request of the attendance push protocol");
    }

    void attendance() {
        auto parsed = push::parse_attlog(request_.body());
        if (std::holds_alternative<push::AttlogTooLong>(parsed)) {
            // Cannot be acknowledged in part: the terminal would stall on it,
            // so the line names the cause for whoever reads the log.
            log_message(Severity::warning, "[" + terminal_ + "] PUSH batch of more than " +
                                               std::to_string(push::max_attlog_lines) +
                                               " lines refused: no terminal sends batches that large");
            return answer(
                http::status::payload_too_large,
                "ERROR: more than " + std::to_string(push::max_attlog_lines) + " lines in one batch");
        }
        auto batch = std::make_shared<push::AttlogBatch>(std::move(std::get<push::AttlogBatch>(parsed)));
        request_.body().clear();
        request_.body().shrink_to_fit();
        const std::size_t lines = batch->lines();
        // Counted for the page once the batch is taken: one not acknowledged
        // comes again.
        PunchHours hours;
        std::optional<base::DateTime> latest;
        const long long now_hour = hour_number(common::now_local());
        for (const push::PushedPunch& punch : batch->punches) {
            if (!punch.record.timestamp) continue;
            hours.add(hour_number(*punch.record.timestamp), now_hour);
            if (!latest || common::seconds_between(*latest, *punch.record.timestamp) > 0)
                latest = punch.record.timestamp;
        }
        const std::string terminal = terminal_;
        const Settings& settings = core_.settings;
        auto self = shared_from_this();
        push::run_batch(
            *core_.pool, std::move(batch->punches), batch->unreadable.size(),
            [&settings, terminal](const zk::AttendanceRecord& record) {
                auto upload = forward_record(settings, record, terminal, "PUSH");
                if (upload) health().upload(terminal, *upload);
                return upload;
            },
            [terminal](std::size_t line, const std::string& why) {
                log_message("[" + terminal + "] PUSH line " + std::to_string(line) +
                            " not forwarded: " + why);
            },
            push::batch_uploads_at_once,
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(push::batch_start_limit_seconds)),
            [self, core = core_.shared_from_this(), batch, lines, terminal, hours, latest](PushBatch counts) {
                const push::BatchAnswer answer = push::decide(counts, lines);
                for (const std::string& line : push::batch_lines(terminal, counts, batch->unreadable))
                    log_message(line);
                health().push_batch(terminal, counts);
                if (counts.acknowledged) {
                    health().count_punches(terminal, hours);
                    if (latest) health().pushed_punch(terminal, common::format_time_text(*latest));
                }
                if (core->stopping) return;
                asio::post(core->io, [self, answer] {
                    self->answer(static_cast<http::status>(answer.status), answer.body);
                });
            });
    }

    void answer(http::status status, std::string body, bool drain = false) {
        answer_.emplace(status, 11);
        answer_->set(http::field::content_type, "text/plain");
        answer_->set(http::field::date, push::http_date(std::time(nullptr)));
        answer_->keep_alive(false);
        answer_->body() = std::move(body);
        answer_->prepare_payload();
        stream_.expires_after(answer_write_limit);
        http::async_write(stream_, *answer_,
                          [self = shared_from_this(), drain](beast::error_code ec, std::size_t) {
                              if (ec) return;
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              if (drain) self->drain(0);
                          });
    }

    void drain(std::size_t so_far) {
        if (so_far == 0) stream_.expires_after(drain_limit);
        stream_.async_read_some(asio::buffer(drain_buffer_),
                                [self = shared_from_this(), so_far](beast::error_code ec, std::size_t n) {
                                    if (!ec && so_far + n < drain_max_bytes) self->drain(so_far + n);
                                });
    }

    PushReceiver::Core& core_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{max_head_bytes + max_body_bytes};
    std::optional<http::request_parser<http::string_body>> parser_;
    http::request<http::string_body> request_;
    std::optional<http::response<http::string_body>> answer_;
    std::string peer_;
    std::string terminal_;
    char drain_buffer_[4096];
};

}  // namespace

void PushReceiver::Core::refuse_busy(tcp::socket socket) {
    net::refuse_busy(std::move(socket), "ERROR: too many connections at once; try again later");
    if (notices.due("busy", bad_request_line_interval))
        log_message(Severity::warning, "Push receiver busy: " + std::to_string(max_connections) +
                                           " connections at once, a new one was answered 503 (the terminal "
                                           "calls again after its error delay)");
}

void PushReceiver::Core::take(tcp::socket socket) {
    if (connections >= max_connections) {
        refuse_busy(std::move(socket));
    } else {
        std::make_shared<Connection>(*this, std::move(socket))->start();
    }
}

void PushReceiver::Core::accept_failed(const beast::error_code& ec) {
    if (notices.due("accept", bad_request_line_interval))
        log_message(Severity::warning, "Push receiver cannot take a connection: " + ec.message());
}

namespace {

net::ListenSettings listen_settings(const Settings& settings) {
    return {"PUSH_PORT",
            "PUSH_BIND",
            *settings.push.port,
            settings.push.bind,
            " and enter that port in each terminal's cloud server setting",
            "for all"};
}

}  // namespace

PushReceiver::PushReceiver(const Settings& settings) : core_(std::make_shared<Core>(settings)) {
    const auto ec = net::listen_on(core_->acceptor, settings.push.bind, *settings.push.port);
    if (ec) throw PushStartError(net::listen_failure(listen_settings(settings), ec));
}

PushReceiver::~PushReceiver() { stop_by(std::chrono::steady_clock::now()); }

void PushReceiver::start() {
    core_->pool = std::make_unique<push::UploadPool>(upload_threads);
    core_->accepting.start();
    core_->io_thread.emplace([core = core_] { net::run_logging_errors(core->io, "Push receiver"); });
}

bool PushReceiver::stop_by(std::chrono::steady_clock::time_point deadline) {
    if (core_->stopping.exchange(true)) return true;
    core_->io.stop();
    bool all = core_->io_thread ? core_->io_thread->finish_by(deadline) : true;
    if (core_->pool) all = core_->pool->stop_by(deadline) && all;
    return all;
}

}  // namespace syncsvc
