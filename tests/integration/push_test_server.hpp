// A small push server for the simulator's push client: it records every
// request with the address it came from and answers as the test says, after
// a delay of the test's choosing. One thread serves all connections.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace push_test {

// Accepts connections on a loopback port, reads one HTTP request from each, and answers it as the
// test's function decides. A Session carries a connection from read through delay to write, while
// the accept loop goes on taking others, all on one thread. The list of requests is shared with
// the test's thread and guarded by a mutex; callers get copies. The function runs on the server's
// thread with that mutex held, so it must use the list it is given and not call requests().
struct Seen {
    std::string method;
    std::string target;
    std::string body;
    std::string peer;  // the client's address
    // Taken once the whole request is read; a steady clock keeps intervals free of changes to the
    // system time.
    std::chrono::steady_clock::time_point at;
};

struct Reply {
    unsigned status = 200;
    std::string body = "OK";
    double delay_seconds = 0;
};

// The answer to a request; `earlier` holds the requests before it.
using Answerer = std::function<Reply(const Seen& request, const std::vector<Seen>& earlier)>;

class PushTestServer {
public:
    explicit PushTestServer(Answerer answer) : answer_(std::move(answer)) {
        namespace asio = boost::asio;
        acceptor_.open(asio::ip::tcp::v4());
        // Port 0 lets the system choose a free port; port() reads it back.
        acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
        acceptor_.listen();
        // Must come before the thread starts: run() returns at once when the io_context has no
        // work.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~PushTestServer() {
        // Ends run() without waiting for pending answers, even one delayed by 600 s; the join then
        // keeps the thread from touching members being destroyed.
        io_.stop();
        thread_.join();
    }
    PushTestServer(const PushTestServer&) = delete;
    PushTestServer& operator=(const PushTestServer&) = delete;

    int port() const { return acceptor_.local_endpoint().port(); }

    std::vector<Seen> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // The requests whose target starts with `prefix`.
    std::vector<Seen> requests(const std::string& prefix) const {
        std::vector<Seen> matching;
        // requests() takes the lock itself and returns a copy, so the filtering runs without it.
        for (const Seen& s : requests()) {
            if (s.target.rfind(prefix, 0) == 0) matching.push_back(s);
        }
        return matching;
    }

private:
    // Each pending handler holds a shared_ptr to the session; when the last one is gone, the
    // session and its connection end.
    struct Session : std::enable_shared_from_this<Session> {
        Session(PushTestServer& server, boost::asio::ip::tcp::socket socket)
            : server(server), stream(std::move(socket)), timer(stream.get_executor()) {}

        void start() {
            namespace http = boost::beast::http;
            // Works only once a shared_ptr owns the session, so this cannot move into the
            // constructor.
            auto self = shared_from_this();
            http::async_read(stream, buffer, request,
                             [self](const boost::beast::error_code& ec, std::size_t) {
                                 // A request that did not arrive whole is not noted, and dropping
                                 // the handler closes the connection.
                                 if (ec) return;
                                 self->answer();
                             });
        }

        void answer() {
            namespace http = boost::beast::http;
            Seen seen;
            seen.method = std::string(request.method_string());
            seen.target = std::string(request.target());
            seen.body = request.body();
            seen.peer = stream.socket().remote_endpoint().address().to_string();
            seen.at = std::chrono::steady_clock::now();
            Reply reply;
            {
                std::lock_guard<std::mutex> lock(server.mutex_);
                // Called before the request is added, so `earlier` holds just the ones before it.
                reply = server.answer_(seen, server.seen_);
                server.seen_.push_back(seen);
            }
            response.result(reply.status);
            response.set(http::field::content_type, "text/plain");
            response.set(http::field::connection, "close");
            response.body() = reply.body;
            // Sets Content-Length from the body, so it has to follow the assignment of the body.
            response.prepare_payload();
            timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(reply.delay_seconds)));
            auto self = shared_from_this();
            // A timer instead of a sleep keeps the single thread free for other connections while
            // an answer is held back.
            timer.async_wait([self](const boost::beast::error_code&) {
                http::async_write(
                    self->stream, self->response, [self](const boost::beast::error_code&, std::size_t) {
                        boost::beast::error_code ignored;
                        // The overload with an error code does not throw if the client has already
                        // gone.
                        self->stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
                    });
            });
        }

        PushTestServer& server;
        boost::beast::tcp_stream stream;
        boost::asio::steady_timer timer;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
        boost::beast::http::response<boost::beast::http::string_body> response;
    };

    void accept() {
        acceptor_.async_accept(
            [this](const boost::beast::error_code& ec, boost::asio::ip::tcp::socket socket) {
                // A closed acceptor ends the loop; after another error it goes on accepting.
                if (ec == boost::asio::error::operation_aborted) return;
                if (!ec) std::make_shared<Session>(*this, std::move(socket))->start();
                accept();
            });
    }

    Answerer answer_;
    // Declared before the acceptor, which is built from it and must be destroyed first.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::thread thread_;
    // Guards seen_; mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace push_test
