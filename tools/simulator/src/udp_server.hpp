// The terminal's UDP side: one socket, a session per peer address, and the
// faults a datagram can carry. Live events go to TCP connections only.
#pragma once

#include <string>

#include "net.hpp"
#include "sim_core.hpp"

namespace zksim {

class UdpServer {
public:
    UdpServer(SimCore& core, net::Socket socket);

    // The datagram loop, on the thread that calls it, until the core stops.
    void run();
    // After run() returned.
    void close() { socket_.close(); }

private:
    bool deliver(const std::string& link_name, const sockaddr_in& to, const Outcome& out);

    SimCore& core_;
    net::Socket socket_;  // the loop's own once it runs
};

}  // namespace zksim
