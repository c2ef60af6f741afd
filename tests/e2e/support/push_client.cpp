#include "push_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "base/seconds.hpp"
#include "http_exchange.hpp"

namespace e2e {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A socket bound to `source` (any port) and connected to 127.0.0.1:`port`.
void connect_from(tcp::socket& socket, const std::string& source, int port) {
    // The socket must be open before bind(), and bind() must come before connect(), which would
    // otherwise let the system choose the source address. Each step throws on failure.
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address_v4(source), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
}

}  // namespace

int free_loopback_port() {
    asio::io_context io;
    // Port 0 lets the system choose; the acceptor closes on return, which gives the port back for
    // the caller to use.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

struct PortHolder::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
};

PortHolder::PortHolder(int port) : impl_(std::make_unique<Impl>()) {
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    // The acceptor constructor that takes an endpoint would set reuse_address; these separate
    // steps leave it off. A port already in use makes this constructor throw.
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PortHolder::~PortHolder() = default;

PushAnswer push_request(int port, const std::string& method, const std::string& target,
                        const std::string& body, const std::string& source, double timeout_seconds) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    connect_from(stream.socket(), source, port);

    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::user_agent, "iClock Proxy/1.09");
    request.set(http::field::accept, "*/*");
    request.keep_alive(false);
    request.body() = body;
    // A POST with an empty body thus carries "Content-Length: 0", while a plain GET carries no
    // length.
    if (method != "GET" || !body.empty()) request.prepare_payload();

    http::response_parser<http::string_body> parser;
    if (const auto failure = exchange(io, stream, request, parser, timeout_seconds)) {
        throw std::runtime_error(method + " " + target + ": no answer: " + failure.message());
    }
    const auto& response = parser.get();

    PushAnswer answer;
    answer.status = static_cast<int>(response.result_int());
    answer.body = response.body();
    for (const auto& field : response) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // When a header is repeated, the last value is kept.
        answer.headers[name] = std::string(field.value());
    }
    return answer;
}

struct RawConnection::Impl {
    asio::io_context io;
    tcp::socket socket{io};

    // Reads until the peer closes, an error, or `seconds` pass (then the read
    // is cancelled, the connection left open); true when the peer closed it.
    bool read_for(double seconds, std::string& got) {
        bool closed = false;
        char chunk[4096];
        // Timer and read end each other. If the timer fires first, it cancels the read, which ends
        // with operation_aborted; if the read ends first, it cancels the timer, whose handler then
        // gets an error and leaves the socket alone. Either way run() returns.
        asio::steady_timer timer(io, base::steady_duration(seconds));
        timer.async_wait([&](beast::error_code ec) {
            if (!ec) socket.cancel();
        });
        std::function<void()> next = [&] {
            socket.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
                got.append(chunk, n);
                if (!ec) return next();
                // A reset counts as closed just like an orderly end; only the timer's cancellation
                // does not.
                if (ec != asio::error::operation_aborted) closed = true;
                timer.cancel();
            });
        };
        next();
        // A context that has run out of work stays stopped, so a second call on the same
        // connection needs this before run().
        io.restart();
        io.run();
        return closed;
    }
};

RawConnection::RawConnection(int port, const std::string& source) : impl_(std::make_unique<Impl>()) {
    connect_from(impl_->socket, source, port);
}

RawConnection::~RawConnection() = default;

bool RawConnection::send(const std::string& bytes) {
    beast::error_code ec;
    asio::write(impl_->socket, asio::buffer(bytes), ec);
    return !ec;
}

std::string RawConnection::read_all(double timeout_seconds) {
    std::string got;
    impl_->read_for(timeout_seconds, got);
    return got;
}

bool RawConnection::closed_within(double timeout_seconds) {
    std::string ignored;
    // Bytes that arrive during the wait are read and dropped, so a later read_all() does not
    // return them.
    return impl_->read_for(timeout_seconds, ignored);
}

}  // namespace e2e
