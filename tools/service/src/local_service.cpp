// A deliberately small HTTPS/1.1 server on OpenSSL: requests one after the
// other on a connection (kept open as HTTP/1.1 allows), raw headers kept as
// sent (an empty header value is still a header), every read and write bounded.
#include "localsvc/local_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/text.hpp"

namespace localsvc {

namespace {

// Runs one accept thread and one thread per TLS connection, all sharing the state in Impl under a
// single mutex. start() loads the certificate, binds the socket and launches accept_loop(), which
// gives each accepted socket a worker running serve(). A worker alternates read_request() and
// answer() until one of them fails or the client wants no more. answer() records the request,
// copies the answer set by the caller and wakes waiters through one condition variable, which also
// carries the stop. stop() ends the acceptor before it joins the workers, because the acceptor is
// what adds them.
constexpr std::size_t max_head_size = 64 * 1024;
// Compared with the announced Content-Length before the rest of the body is read; a larger request
// ends the connection without an answer.
constexpr std::size_t max_body_size = 16 * 1024 * 1024;
// A client that goes quiet is given longer than any client's own limit
// (10 s; 20 s for WinHTTP's watchdog), so the client, not this service, ends
// a slow exchange, as with a real service. Under Wine the first handshakes of
// 49 workers at once took 7 s before the request was sent.
constexpr int receive_timeout_seconds = 30;
constexpr int send_timeout_seconds = 5;              // a client that stops reading an answer
constexpr std::size_t write_block_size = 16 * 1024;  // an answer is written this much at a time

bool is_loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

std::string lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string openssl_error() {
    char text[256] = "unknown TLS error";
    // Takes the oldest error off this thread's OpenSSL queue; with an empty queue the default text
    // stays.
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    return text;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Parses "METHOD target HTTP/1.1" and the header lines of one request head;
// `version` gets the protocol part.
bool parse_head(const std::string& head, ReceivedRequest& request, std::string& version) {
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    // Without a first space, npos + 1 wraps to 0 and this search finds nothing either, so the
    // check below covers both cases.
    const auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return false;
    request.method = request_line.substr(0, first_space);
    // For "GET /fetchdata.php?x=1 HTTP/1.1" the spaces are at 3 and 22, so the target is the 18
    // characters from position 4.
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    version = request_line.substr(second_space + 1);
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        line_end = head.find("\r\n", at);
        // The caller cuts the head before the blank line, so the last header has no CRLF of its
        // own and ends with the head.
        if (line_end == std::string::npos) line_end = head.size();
        const std::string line = head.substr(at, line_end - at);
        at = line_end + 2;
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) return false;
        request.headers.emplace(lower(base::trim(line.substr(0, colon))), base::trim(line.substr(colon + 1)));
    }
    return true;
}

// False when the client hung up or stopped reading.
bool write_all(SSL* session, const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        // The block size also keeps the length within int. The send limit set on the socket counts
        // for each blocked send, not for the whole answer.
        const int wrote =
            SSL_write(session, data + sent, static_cast<int>(std::min(size - sent, write_block_size)));
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The body (unless the head carried it) and the filler, as they are or in chunks.
bool write_body(SSL* session, const Answer& reply, bool body_sent) {
    auto piece = [&](const char* data, std::size_t size) {
        // An empty piece must write nothing: in chunked encoding a chunk of size 0 marks the end
        // of the body.
        if (size == 0) return true;
        if (!reply.chunked) return write_all(session, data, size);
        char size_line[32];
        // The chunk size goes out in hexadecimal: a full block of 16384 bytes is announced as
        // "4000".
        const int length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
        return write_all(session, size_line, static_cast<std::size_t>(length)) &&
               write_all(session, data, size) && write_all(session, "\r\n", 2);
    };
    if (!body_sent && !piece(reply.body.data(), reply.body.size())) return false;
    // One block is reused for the whole filler: 40000 bytes go out as 16384, 16384 and 7232.
    const std::string filler(std::min(reply.filler_bytes, write_block_size), 'x');
    for (std::size_t left = reply.filler_bytes; left > 0;) {
        const std::size_t now = std::min(left, filler.size());
        if (!piece(filler.data(), now)) return false;
        left -= now;
    }
    return !reply.chunked || write_all(session, "0\r\n\r\n", 5);
}

}  // namespace

// The mutex guards everything declared after it, including each worker's finished flag. The fields
// before it are set before the acceptor thread starts, so the threads read them without the lock.
struct LocalService::Impl {
    ServiceConfig config;
    SSL_CTX* tls = nullptr;
    int listen_fd = -1;
    int port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    // Shared by wait_for_requests() and the waits in answer(). They wait for different conditions,
    // so wake-ups use notify_all and each wait checks its own predicate.
    mutable std::condition_variable changed;
    bool stopping = false;
    Answer event_answer;
    Answer roster_answer{200, "[]", "application/json", 0.0};
    std::vector<ReceivedRequest> received;
    std::function<void(const ReceivedRequest&)> callback;
    struct Worker {
        std::thread thread;
        bool finished = false;  // set as its connection ends; then joined by the next accept
    };
    // A list, because serve() holds a reference to its Worker while others are added and erased; a
    // vector could move the elements. The swap in stop() keeps these references valid too.
    std::list<Worker> workers;
    // A descriptor leaves this list under the same lock that covers its close, so stop() cannot
    // shut down a number the system has already given to something else.
    std::list<int> open_sockets;
    std::uint64_t accepted = 0;

    ~Impl() {
        if (tls != nullptr) SSL_CTX_free(tls);
    }

    void accept_loop() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) return;
            }
            pollfd waiting{listen_fd, POLLIN, 0};
            // The 100 ms limit lets the loop look at stopping regularly even when no client
            // connects. A timeout and an interrupted poll both just start the next round.
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval receive_limit{receive_timeout_seconds, 0};
            timeval send_limit{send_timeout_seconds, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_limit, sizeof receive_limit);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
            // Held until the socket and its worker are both registered. The new thread may already
            // run, but it needs this lock to mark itself finished, so it cannot do so before the
            // thread object is assigned.
            std::lock_guard<std::mutex> lock(mutex);
            join_finished_workers();
            open_sockets.push_back(fd);
            // Neither clear_requests() nor a restart resets the counter, so a connection number
            // stays unique for the life of the object.
            const std::uint64_t connection = ++accepted;
            Worker& worker = workers.emplace_back();
            worker.thread = std::thread([this, fd, connection, &worker] { serve(fd, connection, worker); });
        }
    }

    // Under the lock. A finished worker only has its return left, so the join is short;
    // a long-running service (the demo) thus keeps one thread per open connection.
    void join_finished_workers() {
        for (auto it = workers.begin(); it != workers.end();) {
            if (!it->finished) {
                ++it;
                continue;
            }
            it->thread.join();
            it = workers.erase(it);
        }
    }

    void serve(int fd, std::uint64_t connection, Worker& worker) {
        SSL* session = SSL_new(tls);
        SSL_set_fd(session, fd);
        // A failed handshake records no request, yet its connection number is used up.
        if (SSL_accept(session) == 1) {
            std::string pending;  // bytes read past the end of the last request
            bool keep_open = true;
            while (keep_open) {
                ReceivedRequest request;
                request.connection = connection;
                // read_request() sets keep_open from the request's head, so it is current when
                // answer() decides on the Connection header and when the loop tests it.
                if (!read_request(session, pending, request, keep_open)) break;
                if (!answer(session, request, keep_open)) break;
            }
            SSL_shutdown(session);
        }
        // SSL_set_fd leaves the descriptor with the caller, so freeing the session does not close
        // it and the close below is needed.
        SSL_free(session);
        std::lock_guard<std::mutex> lock(mutex);
        open_sockets.remove(fd);
        ::close(fd);
        worker.finished = true;
    }

    // False when the client closed the connection or sent something unusable.
    bool read_request(SSL* session, std::string& data, ReceivedRequest& request, bool& keep_open) {
        char buffer[16384];
        std::size_t head_end = std::string::npos;
        // Searches from the start each time, because the blank line may be split across two reads.
        // Bytes left from the previous request may already hold a whole head, and then nothing is
        // read.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (data.size() > max_head_size) return false;
            const int got = SSL_read(session, buffer, sizeof buffer);
            if (got <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        std::string version;
        if (!parse_head(data.substr(0, head_end), request, version)) return false;
        const auto connection_header = request.headers.find("connection");
        keep_open = version == "HTTP/1.1" && (connection_header == request.headers.end() ||
                                              lower(connection_header->second) != "close");
        // Without a Content-Length the body counts as empty, and whatever follows the head is
        // taken as the next request.
        std::size_t body_size = 0;
        const auto length = request.headers.find("content-length");
        if (length != request.headers.end()) {
            try {
                // std::stoul throws on text that is no number and on overflow; uncaught, that
                // would leave the thread function and end the process.
                body_size = std::stoul(length->second);
            } catch (const std::exception&) {
                return false;
            }
            if (body_size > max_body_size) return false;
        }
        data.erase(0, head_end + 4);
        while (data.size() < body_size) {
            const int got = SSL_read(session, buffer, sizeof buffer);
            if (got <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        request.body = data.substr(0, body_size);
        // What remains opens the next request: with 120 bytes held, a head ending at 100 and a
        // body of 5, the 4 bytes of the blank line go too and 11 stay.
        data.erase(0, body_size);
        return true;
    }

    // False when the answer could not be written whole.
    bool answer(SSL* session, const ReceivedRequest& request, bool keep_open) {
        // Compares only the start of the target, so a query after the path still gets the roster.
        const bool roster = request.method == "GET" && request.target.rfind("/fetchdata.php", 0) == 0;
        Answer reply;
        std::function<void(const ReceivedRequest&)> notify;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(request);
            // Copied under the lock, so a slow send holds up nobody and a later set_event_answer()
            // or set_roster_answer() affects only requests recorded after it.
            reply = roster ? roster_answer : event_answer;
            notify = callback;
        }
        // Comes before the answer is sent: wait_for_requests() may return while the client is
        // still waiting for its answer.
        changed.notify_all();
        // Called without the lock, so the callback may use requests() or change the answers. It
        // runs on the connection's own thread, so calls for different connections can overlap.
        if (notify) notify(request);
        // Other requests are still recorded and reported, and they get a 404.
        if (request.method != "POST" && !roster) reply = Answer{404, "not found", "text/plain", 0};

        if (reply.delay_seconds > 0) {
            // Wait as told, but let stop() cut the wait short so it never hangs.
            std::unique_lock<std::mutex> lock(mutex);
            // Each arriving request also wakes this wait; the predicate sends it back for the rest
            // of the delay unless the service is stopping.
            changed.wait_for(lock, std::chrono::duration<double>(reply.delay_seconds),
                             [this] { return stopping; });
            if (stopping) return false;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) +
                           "\r\nContent-Type: " + reply.content_type + "\r\n";
        // The length counts the filler too: the default body of 15 bytes with 1000 filler bytes
        // announces 1015.
        head += reply.chunked
                    ? "Transfer-Encoding: chunked\r\n"
                    : "Content-Length: " + std::to_string(reply.body.size() + reply.filler_bytes) + "\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        if (!keep_open) head += "Connection: close\r\n";
        head += "\r\n";
        if (reply.trickle_seconds > 0) {
            // Each byte is a write of its own followed by a pause, so a head of 100 bytes at 0.5 s
            // takes about 50 s. The body then follows without pauses.
            for (const char byte : head) {
                if (!write_all(session, &byte, 1)) return false;
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_for(lock, std::chrono::duration<double>(reply.trickle_seconds),
                                 [this] { return stopping; });
                if (stopping) return false;
            }
            return write_body(session, reply, false);
        }
        // A short answer goes out in one write, as a plain server sends it.
        if (!reply.chunked) head += reply.body;
        // In chunks the body needs its size line first, so it is left to write_body(); otherwise
        // it is already in head and only the filler remains.
        return write_all(session, head.data(), head.size()) && write_body(session, reply, !reply.chunked);
    }
};

LocalService::LocalService(ServiceConfig config) : impl_(std::make_unique<Impl>()) {
    if (!is_loopback(config.address)) {
        throw std::invalid_argument("local service listens on loopback (127.0.0.0/8) only, not " +
                                    config.address);
    }
    impl_->config = std::move(config);
}

LocalService::~LocalService() { stop(); }

void LocalService::start() {
    auto& impl = *impl_;
    // Starting a running service does nothing. After stop() the thread is no longer joinable, so
    // the service can be started again.
    if (impl.acceptor.joinable()) return;
    // TLS writes to a client that already hung up must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (impl.tls == nullptr) {
        impl.tls = SSL_CTX_new(TLS_server_method());
        if (impl.tls == nullptr) throw std::runtime_error("local service: " + openssl_error());
        if (SSL_CTX_use_certificate_chain_file(impl.tls, impl.config.cert_file.string().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl.tls, impl.config.key_file.string().c_str(), SSL_FILETYPE_PEM) !=
                1) {
            throw std::runtime_error("local service: cannot load certificate " +
                                     impl.config.cert_file.string() + " / key " +
                                     impl.config.key_file.string() + ": " + openssl_error());
        }
    }

    impl.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl.listen_fd < 0)
        throw std::runtime_error(std::string("local service: socket: ") + std::strerror(errno));
    // Lets a restart bind the same fixed port while old connections still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(impl.listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(impl.config.port));
    if (::inet_pton(AF_INET, impl.config.address.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("local service: not an IPv4 address: " + impl.config.address);
    }
    if (::bind(impl.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl.listen_fd, 128) != 0) {
        // Saved before the close, which may change errno.
        const std::string why = std::strerror(errno);
        ::close(impl.listen_fd);
        impl.listen_fd = -1;
        throw std::runtime_error("local service: cannot listen on " + impl.config.address + ":" +
                                 std::to_string(impl.config.port) + ": " + why);
    }
    // Asks the system for the bound port, which is the only way to learn it when the configured
    // port is 0.
    socklen_t size = sizeof address;
    ::getsockname(impl.listen_fd, reinterpret_cast<sockaddr*>(&address), &size);
    impl.port = ntohs(address.sin_port);
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        // Must be cleared before the acceptor starts, or after an earlier stop() accept_loop()
        // would return at once.
        impl.stopping = false;
    }
    impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
}

void LocalService::stop() {
    auto& impl = *impl_;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.stopping = true;
        // Wake connections blocked in a read so they end at once.
        for (int fd : impl.open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    impl.changed.notify_all();
    // Joined without the lock, which accept_loop() needs in order to see the flag. From here on no
    // worker can be added.
    if (impl.acceptor.joinable()) impl.acceptor.join();
    std::list<Impl::Worker> finishing;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        // Moved out under the lock and joined outside it, because serve() takes the lock as its
        // last step and would otherwise deadlock with the join.
        finishing.swap(impl.workers);
    }
    for (auto& worker : finishing) worker.thread.join();
    // Closed only now that the acceptor, which polls this descriptor, is gone. A second stop()
    // finds nothing left to do.
    if (impl.listen_fd >= 0) {
        ::close(impl.listen_fd);
        impl.listen_fd = -1;
    }
}

// Is 0 until the first successful start() and keeps its last value after stop().
int LocalService::port() const { return impl_->port; }

void LocalService::set_event_answer(Answer answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->event_answer = std::move(answer);
}

void LocalService::set_roster_answer(Answer answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->roster_answer = std::move(answer);
}

void LocalService::on_request(std::function<void(const ReceivedRequest&)> callback) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An empty function turns the reports off, since answer() tests it before calling.
    impl_->callback = std::move(callback);
}

std::vector<ReceivedRequest> LocalService::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returns a copy, so the caller can walk it while workers go on appending.
    return impl_->received;
}

void LocalService::clear_requests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->received.clear();
}

bool LocalService::wait_for_requests(std::size_t n, double timeout_seconds) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Counts what is recorded now, so clear_requests() starts the count again from 0. With n = 0
    // it returns true without waiting.
    return impl_->changed.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                                   [&] { return impl_->received.size() >= n; });
}

}  // namespace localsvc
