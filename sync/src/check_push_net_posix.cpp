/*
 * Asks the POSIX socket calls for the two facts the push check needs: the IPv4 addresses of
 * interfaces that are up, and whether a port can be bound and listened on. Addresses are turned to
 * host order on the way out, the form check_push.cpp masks and prints. Neither function keeps
 * state; the list and the probing socket are released before a result is returned.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "check_push_net.hpp"

namespace syncsvc {

std::vector<LocalAddress> local_ipv4_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        throw std::runtime_error(std::string("the interfaces cannot be listed: ") + std::strerror(errno));
    }
    std::vector<LocalAddress> found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface may carry no address at all, and the same name comes again for each address
        // it has, so one interface can give several entries.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0)
            continue;
        LocalAddress a;
        a.interface_name = i->ifa_name != nullptr ? i->ifa_name : "?";
        a.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask != nullptr) {
            const std::uint32_t mask =
                ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
            a.prefix_length = __builtin_popcount(mask);
        }
        found.push_back(a);
    }
    ::freeifaddrs(list);
    return found;
}

ListenProbe probe_listen(const std::string& bind, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, bind.c_str(), &where.sin_addr) != 1)
        return {ListenOutcome::not_local, "no IPv4 address"};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {ListenOutcome::failed, std::strerror(errno)};
    // As a server sets it: a port left in TIME_WAIT by a sync just stopped
    // is free to listen on, while one another socket listens on is not.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ListenProbe probe{ListenOutcome::free, {}};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 1) != 0) {
        // Kept at once, since std::strerror and close may change errno before it is sorted into an
        // outcome.
        const int error = errno;
        probe.error = std::strerror(error);
        probe.outcome = error == EADDRINUSE      ? ListenOutcome::in_use
                        : error == EACCES        ? ListenOutcome::not_permitted
                        : error == EADDRNOTAVAIL ? ListenOutcome::not_local
                                                 : ListenOutcome::failed;
    }
    ::close(fd);
    return probe;
}

}  // namespace syncsvc
