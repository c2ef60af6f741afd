// The platform-neutral part of the socket layer.
#include "transport/socket_api.hpp"
#include "zk/address.hpp"
#include "zk/errors.hpp"

namespace zk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ipv4(const std::string& text) {
    int parts = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = at;
        while (end < text.size() && is_digit(text[end])) ++end;
        const std::size_t digits = end - at;
        // A leading zero is refused: some resolvers would read the number as octal.
        if (digits == 0 || digits > 3 || (digits > 1 && text[at] == '0')) return false;
        if (std::stoi(text.substr(at, digits)) > 255) return false;
        ++parts;
        if (end == text.size()) return parts == 4;
        if (text[end] != '.' || parts == 4) return false;
        at = end + 1;
    }
}

bool is_host_name(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty() || text.size() > 253) return false;
    std::size_t at = 0;
    bool last_all_digits = false;
    while (at <= text.size()) {
        std::size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        const std::size_t length = end - at;
        if (length == 0 || length > 63 || text[at] == '-' || text[end - 1] == '-') return false;
        last_all_digits = true;
        for (std::size_t i = at; i < end; ++i) {
            const char c = text[i];
            if (!is_letter(c) && !is_digit(c) && c != '-') return false;
            if (!is_digit(c)) last_all_digits = false;
        }
        at = end + 1;
    }
    // An all-digit last label is a mistyped IPv4 address, not a name.
    return !last_all_digits;
}

}  // namespace

AddressKind address_kind(const std::string& text) {
    if (is_ipv4(text)) return AddressKind::ipv4;
    if (is_host_name(text)) return AddressKind::host_name;
    return AddressKind::invalid;
}

namespace net {

Deadline deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Endpoint endpoint_of(const std::string& address, int port, int socket_type, NameResolver resolve_name) {
    if (port < 1 || port > 65535) {
        throw InvalidArgumentError("port " + std::to_string(port) + " is outside 1..65535");
    }
    Endpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(port);
    switch (address_kind(address)) {
        case AddressKind::ipv4:
            for (std::size_t at = 0; at <= address.size();) {
                std::size_t end = address.find('.', at);
                if (end == std::string::npos) end = address.size();
                endpoint.ipv4 = (endpoint.ipv4 << 8) |
                                static_cast<std::uint32_t>(std::stoi(address.substr(at, end - at)));
                at = end + 1;
            }
            return endpoint;
        case AddressKind::host_name:
            endpoint.ipv4 = resolve_name(address, socket_type);
            return endpoint;
        case AddressKind::invalid:
            break;
    }
    throw InvalidArgumentError("address '" + address +
                               "' is neither an IPv4 address such as 192.168.1.201 nor a host name such as "
                               "terminal-1.school.lan");
}

}  // namespace net
}  // namespace zk
