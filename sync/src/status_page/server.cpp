/*
 * Serves the read-only site page over HTTP from one network thread. The accept loop passes each
 * socket to Core::take, which refuses it when too many are open or starts a Connection; that reads
 * one request, checks the peer against the allow list, answers and closes. When the peer matches
 * no entry but the list has host names, the check moves to the lookups pool and its result is
 * posted back to the network thread. Connections keep themselves alive through the handlers that
 * hold them. Construction binds the port, start() begins serving, and stop_by() ends it once.
 */
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <optional>

#include "../deadline_thread.hpp"
#include "common/time_text.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/net/access.hpp"
#include "syncsvc/net/listener.hpp"
#include "syncsvc/push/upload_pool.hpp"
#include "syncsvc/status_page.hpp"
#include "syncsvc/status_page/assets.hpp"
#include "syncsvc/status_page/page.hpp"

namespace syncsvc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Bounds on what a browser, or anything else that reaches the port, can
// make the page hold. A browser's request head is well under 2 KiB.
constexpr std::uint32_t max_head_bytes = 8 * 1024;
// GET has no body: anything larger than nothing is refused.
constexpr std::uint64_t max_body_bytes = 0;
// Covers the whole request, not each piece of it, so a peer that sends a byte now and then is
// still cut off after 10 seconds.
constexpr auto request_read_limit = 10s;
constexpr auto answer_write_limit = 10s;
// A browser opens up to six connections to a server; this lets a few
// people look at once and bounds what a scan can hold.
constexpr int max_connections = 32;
constexpr auto stranger_line_interval = 10min;
constexpr auto busy_line_interval = 1min;

// Scripts and styles from the page's own address only, no inline ones,
// nothing framed: text from outside that slipped past the escaping still
// could not run.
constexpr char content_security_policy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

struct StatusPage::Core : std::enable_shared_from_this<StatusPage::Core> {
    explicit Core(const Settings& s) : settings(s), allow(s.status_page.allow) {}

    // Held by reference: the settings must outlive the Core, which the network thread or a lookup
    // job can keep alive beyond its StatusPage.
    const Settings& settings;
    // Connection raises this in its constructor and lowers it in its destructor. It is atomic
    // because a lookup job may drop the last reference on its own thread. It must stay declared
    // before io: destroying io discards waiting handlers, and the connections they hold still
    // count down here.
    std::atomic<int> connections{0};
    std::atomic<bool> stopping{false};
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    net::AcceptLoop accepting{acceptor, stopping, [this](tcp::socket s) { take(std::move(s)); },
                              [this](const boost::system::error_code& ec) {
                                  if (notices.due("accept", busy_line_interval))
                                      log_message(Severity::warning,
                                                  "Site page cannot take a connection: " + ec.message());
                              }};
    // Looks STATUS_ALLOW's host names up again, which may wait on the name
    // server, away from the network thread.
    std::unique_ptr<push::UploadPool> lookups;
    std::optional<DeadlineThread> io_thread;
    net::AccessList allow;
    net::NoticeLimiter notices;

    void take(tcp::socket socket);
};

namespace {

// The local time is read once, so the hour the counts end with and the hour the chart labels start
// from cannot differ when a request falls on the turn of an hour.
status_page::PageState page_state() {
    const base::DateTime now_local = common::now_local();
    return {health().snapshot(), health().punch_counts(hour_number(now_local)), std::time(nullptr),
            now_local};
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(StatusPage::Core& core, tcp::socket socket) : core_(core), stream_(std::move(socket)) {
        ++core_.connections;
        peer_ = net::peer_address(stream_.socket());
    }
    ~Connection() { --core_.connections; }

    // Called once, after a shared_ptr owns the object, since shared_from_this needs an owner; that
    // is why the constructor does not start the read.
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
        // A peer that closed before sending a request, or took too long, gets no answer. Returning
        // releases the last reference, which closes the socket.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout) return;
        if (ec == http::error::header_limit)
            return answer(http::status::request_header_fields_too_large, "text/plain",
                          "Request head too large\n");
        if (ec == http::error::body_limit)
            return answer(http::status::payload_too_large, "text/plain", "This page takes no request body\n");
        if (ec) return answer(http::status::bad_request, "text/plain", "Not an HTTP request\n");
        request_ = parser_->release();
        // An empty list admits every peer; read_status_page_settings accepts an empty list only
        // when the page is bound to this PC alone.
        if (core_.settings.status_page.allow.empty() || core_.allow.entry_of(peer_)) return handle();
        // A list of plain addresses has nothing to look up again, so the refusal is immediate.
        if (!core_.allow.has_names()) return stranger();
        auto self = shared_from_this();
        // The job holds both the connection and the Core, since the connection itself has only a
        // plain reference to the Core. It does no more than the lookup; the answer is posted back
        // because the stream is used on the network thread. If the pool does not take the job, the
        // peer is refused.
        const bool queued = core_.lookups->submit([self, core = core_.shared_from_this()] {
            const bool allowed = core->allow.entry_of_refreshed(self->peer_).has_value();
            asio::post(core->io, [self, allowed] { allowed ? self->handle() : self->stranger(); });
        });
        if (!queued) stranger();
    }

    void stranger() {
        // The address is part of the key, so each stranger has an interval of its own and one that
        // keeps asking does not hide another. The 403 itself is sent every time.
        if (core_.notices.due("stranger " + peer_, stranger_line_interval)) {
            log_message(Severity::warning,
                        "Site page request from " + peer_ +
                            " refused (403): that address is not in STATUS_ALLOW; to let it look, add it to "
                            "STATUS_ALLOW in .env (this is said once per 10 minutes per address)");
        }
        answer(
            http::status::forbidden, "text/plain",
            "This address may not look at this page: ask the site's IT person to add it to STATUS_ALLOW\n");
    }

    void handle() {
        if (request_.method() != http::verb::get) {
            return answer(http::status::method_not_allowed, "text/plain", "This page only reads: GET only\n",
                          true);
        }
        // The query is cut off, so "/board?x=1" is served as /board. Without a '?' find returns
        // npos and substr keeps the whole target.
        const std::string target(request_.target());
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/")
            return answer(http::status::ok, "text/html; charset=utf-8", status_page::page_html(page_state()));
        if (path == "/board")
            return answer(http::status::ok, "text/html; charset=utf-8",
                          status_page::board_html(page_state()));
        if (path == "/status.json")
            return answer(http::status::ok, "application/json; charset=utf-8",
                          status_text(health().snapshot()));
        if (path == "/page.css")
            return answer(http::status::ok, "text/css; charset=utf-8", std::string(status_page::page_css()));
        if (path == "/icon.svg")
            return answer(http::status::ok, "image/svg+xml", std::string(status_page::page_icon()));
        if (path == "/page.js")
            return answer(http::status::ok, "text/javascript; charset=utf-8",
                          std::string(status_page::page_js()));
        answer(http::status::not_found, "text/plain",
               "No such page: the site page is at /, its JSON at /status.json\n");
    }

    // Sends the connection's single answer. The response is a member because async_write needs it
    // until the handler runs. prepare_payload comes after the body is set, as it derives
    // Content-Length from it. After a full write only the sending side is shut down, which marks
    // the end for the client; the socket closes when the handler lets go of the connection.
    // allow_get adds the Allow header that a 405 must carry.
    void answer(http::status status, const char* type, std::string body, bool allow_get = false) {
        answer_.emplace(status, 11);
        answer_->set(http::field::content_type, type);
        answer_->set(http::field::cache_control, "no-store");
        answer_->set("Content-Security-Policy", content_security_policy);
        answer_->set("X-Content-Type-Options", "nosniff");
        answer_->set("X-Frame-Options", "DENY");
        answer_->set("Referrer-Policy", "no-referrer");
        if (allow_get) answer_->set(http::field::allow, "GET");
        answer_->keep_alive(false);
        answer_->body() = std::move(body);
        answer_->prepare_payload();
        stream_.expires_after(answer_write_limit);
        http::async_write(stream_, *answer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    StatusPage::Core& core_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{max_head_bytes};
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::request<http::empty_body> request_;
    std::optional<http::response<http::string_body>> answer_;
    std::string peer_;
};

// Needs a configured port: the optional is read without a check, here and in the constructor.
net::ListenSettings listen_settings(const Settings& settings) {
    return {"STATUS_PORT",
            "STATUS_BIND",
            *settings.status_page.port,
            settings.status_page.bind,
            " and open the page at that port",
            "for this PC alone"};
}

}  // namespace

// With 32 connections open the next one is answered 503 and never becomes a Connection, so it does
// not count towards the limit.
void StatusPage::Core::take(tcp::socket socket) {
    if (connections >= max_connections) {
        net::refuse_busy(std::move(socket), "Too many connections at once; try again in a moment\n");
        if (notices.due("busy", busy_line_interval))
            log_message(Severity::warning, "Site page busy: " + std::to_string(max_connections) +
                                               " connections at once, a new one was answered 503");
    } else {
        std::make_shared<Connection>(*this, std::move(socket))->start();
    }
}

// Binding happens here, before any thread exists, so a port that cannot be opened is reported as
// an exception to the caller.
StatusPage::StatusPage(const Settings& settings) : core_(std::make_shared<Core>(settings)) {
    const auto ec = net::listen_on(core_->acceptor, settings.status_page.bind, *settings.status_page.port);
    if (ec) throw StatusPageStartError(net::listen_failure(listen_settings(settings), ec));
}

StatusPage::~StatusPage() { stop_by(std::chrono::steady_clock::now()); }

// The order matters: lookups must exist before a connection is taken, as on_read uses it
// unchecked, and accepting must be under way before the thread runs, since an io_context without
// work returns at once.
void StatusPage::start() {
    core_->lookups = std::make_unique<push::UploadPool>(1);
    core_->accepting.start();
    core_->io_thread.emplace([core = core_] { net::run_logging_errors(core->io, "Site page"); });
}

// The first call does the work; later ones, such as the destructor's, return true at once.
// Stopping io abandons open connections with their answers unfinished. The result is true when
// both the thread and the pool ended by the deadline; the pool's call stands first in the && so
// that it runs even if the thread was late.
bool StatusPage::stop_by(std::chrono::steady_clock::time_point deadline) {
    if (core_->stopping.exchange(true)) return true;
    core_->io.stop();
    bool all = core_->io_thread ? core_->io_thread->finish_by(deadline) : true;
    if (core_->lookups) all = core_->lookups->stop_by(deadline) && all;
    return all;
}

}  // namespace syncsvc
