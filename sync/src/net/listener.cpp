/*
 * Opens a listening port, explains in words why that failed, and accepts connections one after
 * another. AcceptLoop hands each accepted socket to its take callback, which can use
 * peer_address() to name the other side or refuse_busy() to turn it away. The handlers run inside
 * run_logging_errors(), which keeps the io_context going after an exception.
 */
#include "syncsvc/net/listener.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sstream>

#include "syncsvc/log.hpp"

namespace syncsvc::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Each step runs only while ec is clear, so the first failure is the one returned, an unparsable
// bind text included. The port must already be within 0 to 65535, because the cast would wrap
// 65536 to 0.
boost::system::error_code listen_on(tcp::acceptor& acceptor, const std::string& bind, int port) {
    beast::error_code ec;
    const auto address = asio::ip::make_address_v4(bind, ec);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    if (!ec) acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
    // On Windows SO_REUSEADDR would let another program take the port from
    // under us; exclusive use keeps it ours. Best effort: without it the
    // port still works.
    if (!ec) {
        beast::error_code ignored;
        acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true),
                            ignored);
    }
#else
    // A restarted sync may bind while the last run's connections linger in
    // TIME_WAIT.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // A separate code keeps the close from overwriting the error to be returned. Closing lets
        // the same acceptor be opened again.
        beast::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

// Three errors that the user can cure get advice naming the settings to change; the rest get the
// system's own message.
std::string listen_failure(const ListenSettings& s, const boost::system::error_code& ec) {
    const std::string port = std::to_string(s.port);
    const std::string where =
        "port " + port + " on " + s.bind + " (" + s.port_name + ", " + s.bind_name + ")";
    if (ec == asio::error::address_in_use)
        return where + " is in use by another program, perhaps another sync: stop it, or set " + s.port_name +
               " to a free port" + s.with_new_port;
    if (ec == boost::system::errc::address_not_available)
        return std::string(s.bind_name) + " " + s.bind +
               " is no address of this PC: set it to one of this PC's addresses, or leave it empty " +
               s.empty_bind_means;
    if (ec == asio::error::access_denied)
        return where + " may not be listened on by this account (on Linux ports below 1024 need root): set " +
               s.port_name + " to 1024 or above" + s.with_new_port;
    return where + " cannot be listened on: " + ec.message();
}

// The acceptor is held by reference and the pending handlers capture this, so both must outlive
// the last handler.
AcceptLoop::AcceptLoop(tcp::acceptor& acceptor, const std::atomic<bool>& stopping, Take take, Failed failed)
    : acceptor_(acceptor),
      retry_(acceptor.get_executor()),
      stopping_(stopping),
      take_(std::move(take)),
      failed_(std::move(failed)) {}

// One accept is outstanding at a time; each completion starts the next.
void AcceptLoop::start() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // Checked before ec, because closing the acceptor at a stop completes the accept with an
        // error that is not worth reporting.
        if (stopping_) return;
        if (ec) {
            failed_(ec);
            // An error that persists, such as too many open files, would otherwise complete at
            // once again and again and keep the thread spinning.
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this](beast::error_code) {
                if (!stopping_) start();
            });
            return;
        }
        take_(std::move(socket));
        start();
    });
}

void refuse_busy(tcp::socket socket, const std::string& body) {
    namespace http = beast::http;
    http::response<http::string_body> busy(http::status::service_unavailable, 11);
    busy.set(http::field::content_type, "text/plain");
    busy.keep_alive(false);
    busy.body() = body;
    busy.prepare_payload();
    // The response is turned into bytes first, so that it can go out in a single write call.
    std::ostringstream text;
    text << busy;
    const std::string bytes = text.str();
    beast::error_code ec;
    // Non-blocking, with one write and no loop: a peer that does not read cannot hold up the
    // accepting thread. Errors are ignored, since the connection is dropped either way.
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(bytes), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

std::string peer_address(const tcp::socket& socket) {
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "an unknown address";
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

// An exception from a handler leaves run() without stopping the context, so run() can be called
// again with no restart and the remaining work goes on. A normal return means that the work has
// run out or the context was stopped, and ends the loop.
void run_logging_errors(asio::io_context& io, const std::string& who) noexcept {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            log_message(Severity::error, who + ": " + e.what());
        } catch (...) {
            log_message(Severity::error, who + ": unknown failure");
        }
    }
}

}  // namespace syncsvc::net
