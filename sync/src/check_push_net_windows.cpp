#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <iphlpapi.h>

#include <stdexcept>
#include <string>

#include "check_push_net.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc {
namespace {

// Winsock for the length of one probe; started and ended in pairs.
class Winsock {
public:
    Winsock() : started_(::WSAStartup(MAKEWORD(2, 2), &data_) == 0) {}
    ~Winsock() {
        if (started_) ::WSACleanup();
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    bool started() const { return started_; }

private:
    WSADATA data_{};
    bool started_;
};

}  // namespace

std::vector<LocalAddress> local_ipv4_addresses() {
    // The list is some KB a dozen adapters; asked again with the size it
    // names when that is too small, a few times at most.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.assign(size, 0);
        result = ::GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result == ERROR_NO_DATA) return {};
    if (result != NO_ERROR)
        throw std::runtime_error("the interfaces cannot be listed: " + windows_error_text(result));
    std::vector<LocalAddress> found;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (auto* u = adapter->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa == nullptr || sa->sa_family != AF_INET) continue;
            LocalAddress a;
            a.interface_name = adapter->FriendlyName != nullptr ? utf8(adapter->FriendlyName) : "?";
            a.address = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
            a.prefix_length = u->OnLinkPrefixLength;
            found.push_back(a);
        }
    }
    return found;
}

ListenProbe probe_listen(const std::string& bind, int port) {
    const Winsock winsock;
    if (!winsock.started()) return {ListenOutcome::failed, "Winsock did not start"};
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<u_short>(port));
    if (::inet_pton(AF_INET, bind.c_str(), &where.sin_addr) != 1)
        return {ListenOutcome::not_local, "no IPv4 address"};
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return {ListenOutcome::failed, windows_error_text(static_cast<DWORD>(::WSAGetLastError()))};
    // Exclusive: without it Windows lets a second socket bind beside one
    // bound to all addresses, and the probe would call a held port free.
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    ListenProbe probe{ListenOutcome::free, {}};
    if (::bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(s, 1) != 0) {
        const int error = ::WSAGetLastError();
        probe.error = windows_error_text(static_cast<DWORD>(error));
        // WSAEACCES: a socket of another program holds the port exclusively.
        probe.outcome = error == WSAEADDRINUSE || error == WSAEACCES ? ListenOutcome::in_use
                        : error == WSAEADDRNOTAVAIL                  ? ListenOutcome::not_local
                                                                     : ListenOutcome::failed;
    }
    ::closesocket(s);
    return probe;
}

}  // namespace syncsvc
