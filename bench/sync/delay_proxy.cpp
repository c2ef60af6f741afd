/*
 * Accepts connections on one background thread and relays each through a Link, which owns the
 * client's socket and a second one to the target. Each way, a chunk is read, stamped with the time
 * it is due and queued; a timer then releases the queue's front, and the next chunk follows once
 * that write is done. All handlers run on that single thread, so the shared state needs no lock. A
 * Link lives as long as one of its pending handlers holds it.
 */
#include "delay_proxy.hpp"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>

namespace bench {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One direction of a relayed connection: chunks read from `from` are
// written to `to` once their time has come, in order.
struct Direction {
    Direction(tcp::socket& from, tcp::socket& to) : from(from), to(to), timer(from.get_executor()) {}
    tcp::socket& from;
    tcp::socket& to;
    std::array<char, 16384> buffer{};
    // Due time and bytes of each waiting chunk. The front stays in place while it is being
    // written, because the write refers to its bytes.
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    asio::steady_timer timer;
    // The default is the clock's epoch, which is long past and delays nothing; only the upward
    // direction gets a later time.
    Clock::time_point not_before{};
    // True while a timer or a write is pending, which keeps it to one writer per direction.
    bool writing = false;
    bool ended = false;
};

struct Link : std::enable_shared_from_this<Link> {
    Link(tcp::socket accepted, Clock::duration one_way)
        : client(std::move(accepted)), upstream(client.get_executor()), one_way(one_way) {}

    tcp::socket client;
    tcp::socket upstream;
    Clock::duration one_way;
    // Both directions keep references to the sockets, so they must be declared after them.
    Direction up{client, upstream};
    Direction down{upstream, client};

    void start(const tcp::endpoint& target) {
        // For a round trip of 100 ms one_way is 50 ms: bytes that arrive at once count as read at
        // 100 ms and are passed on at 150 ms.
        up.not_before = Clock::now() + 2 * one_way;
        upstream.async_connect(target, [self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec) return self->close();
            self->read(self->up);
            self->read(self->down);
        });
    }

    void read(Direction& d) {
        d.from.async_read_some(
            asio::buffer(d.buffer),
            [self = shared_from_this(), &d](const boost::system::error_code& ec, std::size_t n) {
                if (ec) {
                    d.ended = true;
                    if (!d.writing) self->end(d);
                    return;
                }
                // The bytes are copied because the next read reuses the buffer. Due times never go
                // backwards, so the queue stays in order, and chunks wait side by side: two read
                // together are both due after one delay, not two.
                d.queue.emplace_back(std::max(Clock::now(), d.not_before) + self->one_way,
                                     std::string(d.buffer.data(), n));
                if (!d.writing) self->write(d);
                self->read(d);
            });
    }

    void write(Direction& d) {
        if (d.queue.empty()) {
            d.writing = false;
            // The reader had already stopped while chunks were waiting, so passing on the end was
            // left to this point.
            if (d.ended) end(d);
            return;
        }
        d.writing = true;
        d.timer.expires_at(d.queue.front().first);
        d.timer.async_wait([self = shared_from_this(), &d](const boost::system::error_code& ec) {
            if (ec) return;
            asio::async_write(d.to, asio::buffer(d.queue.front().second),
                              [self, &d](const boost::system::error_code& written, std::size_t) {
                                  if (written) return self->close();
                                  d.queue.pop_front();
                                  self->write(d);
                              });
        });
    }

    // The far side learns of the end only once all that came before arrived.
    void end(Direction& d) {
        boost::system::error_code ignored;
        // Only the sending half is shut, so an answer can still flow the other way.
        d.to.shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Closing and cancelling make the pending handlers finish with an error; they then let go of
    // the Link, which frees it.
    void close() {
        boost::system::error_code ignored;
        client.close(ignored);
        upstream.close(ignored);
        up.timer.cancel();
        down.timer.cancel();
    }
};

}  // namespace

struct DelayProxy::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::endpoint target;
    Clock::duration one_way;
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            // An aborted accept ends the loop; after any other error the proxy goes on listening.
            if (ec == asio::error::operation_aborted) return;
            if (!ec) std::make_shared<Link>(std::move(socket), one_way)->start(target);
            accept();
        });
    }
};

DelayProxy::DelayProxy(const std::string& address, int port, int upstream_port, double round_trip_seconds)
    : impl_(std::make_unique<Impl>()) {
    const tcp::endpoint local(asio::ip::make_address_v4(address), static_cast<unsigned short>(port));
    impl_->acceptor.open(local.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(local);
    impl_->acceptor.listen();
    impl_->target =
        tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(upstream_port));
    impl_->one_way =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(round_trip_seconds / 2));
    // The first accept is queued before the thread starts, since run() returns at once when it has
    // no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

DelayProxy::~DelayProxy() {
    // The thread must have finished before Impl is destroyed, because its handlers use it through
    // a plain pointer.
    impl_->io.stop();
    impl_->thread.join();
}

}  // namespace bench
