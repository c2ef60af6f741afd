// The terminal's TCP side: the accept loop, one thread per connection, the
// byte-level faults that need the socket (trickle, a cut frame, a wrong
// length), and the live events sent to every registered connection.
#pragma once

#include <list>
#include <memory>
#include <mutex>

#include "net.hpp"
#include "sim_core.hpp"

namespace zksim {

struct TcpConnection;

class TcpServer {
public:
    TcpServer(SimCore& core, net::Socket listener);
    ~TcpServer();

    // The accept loop, on the thread that calls it, until the core stops.
    void run();
    // After run() returned: ends every connection and waits for its thread.
    void close_all();

    void push_event(const SimPunch& punch);

private:
    void reap_connections();
    void serve(TcpConnection& conn);
    // Handles one received payload; false when the connection is to close.
    bool on_payload(TcpConnection& conn, const Bytes& payload);
    void send_logged(TcpConnection& conn, const Bytes& bytes, std::size_t size, bool& ok);
    // Sends the outcome's frames; false when the connection is to close.
    bool deliver(TcpConnection& conn, const Outcome& out);
    // Frames with pauses between them; events may go out in the pauses.
    bool deliver_paced(TcpConnection& conn, const std::vector<Bytes>& frames, const Outcome& out);

    SimCore& core_;
    net::Socket listener_;  // the accept loop's own once it runs

    std::mutex conns_mutex_;
    std::list<std::shared_ptr<TcpConnection>> conns_;
    int next_conn_id_ = 1;
};

}  // namespace zksim
