// What sync's two HTTP servers (the push receiver and the site page) share:
// listening on a port of a setting, naming why that failed, refusing a
// connection past their bound, and running their one network thread.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <string>

namespace syncsvc::net {

// Opens, binds and listens `acceptor` on `bind`:`port` (bind an IPv4
// address); the error when it cannot, and then the acceptor is not listening.
boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor, const std::string& bind,
                                    int port);

// The settings a listener comes from, for its failure's words.
struct ListenSettings {
    const char* port_name;  // "PUSH_PORT"
    const char* bind_name;  // "PUSH_BIND"
    int port;
    std::string bind;
    // What else a new port needs, after "set PUSH_PORT to a free port":
    // " and enter that port in each terminal's cloud server setting".
    std::string with_new_port;
    // What leaving the bind setting empty means: "for all".
    std::string empty_bind_means;
};
// Why `settings` cannot be listened on and what to do, from `ec` of listen_on.
std::string listen_failure(const ListenSettings& settings, const boost::system::error_code& ec);

// Takes the connections of `acceptor`, each handed to `take`, until
// `stopping`. A failure to take one (out of file descriptors, a connection
// reset before it was taken) goes to `failed`, and the next try waits a
// moment instead of spinning. Lives as long as the acceptor's io_context runs.
class AcceptLoop {
public:
    using Take = std::function<void(boost::asio::ip::tcp::socket)>;
    using Failed = std::function<void(const boost::system::error_code&)>;
    AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, const std::atomic<bool>& stopping, Take take,
               Failed failed);
    void start();

private:
    boost::asio::ip::tcp::acceptor& acceptor_;
    boost::asio::steady_timer retry_;
    const std::atomic<bool>& stopping_;
    Take take_;
    Failed failed_;
};

// Answers 503 with `body` and closes at once, without waiting on the peer:
// a full server must not queue connections without end.
void refuse_busy(boost::asio::ip::tcp::socket socket, const std::string& body);

// The peer's IPv4 address ("a.b.c.d"), or "an unknown address".
std::string peer_address(const boost::asio::ip::tcp::socket& socket);

// Runs `io` until it stops. A handler that throws must not end a server:
// it is logged with `who` in front and the loop goes on.
void run_logging_errors(boost::asio::io_context& io, const std::string& who) noexcept;

}  // namespace syncsvc::net
