// What sync --check asks of this PC's network for the receiver of pushing
// terminals: its IPv4 addresses (what an installer enters in a terminal's
// menu) and whether a port can be listened on. One file per platform
// (check_push_net_posix.cpp, check_push_net_windows.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace syncsvc {

struct LocalAddress {
    std::string interface_name;
    std::uint32_t address = 0;  // in host order
    int prefix_length = 32;     // of its network
};

// The IPv4 addresses of the interfaces that are up, loopback included.
// Throws std::runtime_error when the system does not list them.
std::vector<LocalAddress> local_ipv4_addresses();

enum class ListenOutcome { free, in_use, not_permitted, not_local, failed };
struct ListenProbe {
    ListenOutcome outcome = ListenOutcome::failed;
    std::string error;  // the system's words when not free
};

// Binds a TCP socket to `bind`:`port` and listens, then closes it at once,
// accepting nothing: whether the receiver could listen there.
ListenProbe probe_listen(const std::string& bind, int port);

}  // namespace syncsvc
