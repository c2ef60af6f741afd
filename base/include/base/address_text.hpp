// What counts as a terminal's address: one rule for the client, which
// connects to it, and for the settings, which check DEVICE_IP before any
// connection is tried.
#pragma once

#include <cstddef>
#include <string>

namespace base {

enum class AddressKind { ipv4, host_name, invalid };

namespace address_detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline bool is_ipv4(const std::string& text) {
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

inline bool is_host_name(std::string text) {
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

}  // namespace address_detail

// ipv4: four decimal numbers 0..255 joined by dots, without leading zeros
// (192.168.1.201). host_name: dot-separated labels of letters, digits and
// '-' (not at a label's ends), at most 63 characters each and 253 in all,
// the last label not all digits, an optional final dot (terminal-1.school.lan,
// localhost). Anything else (blanks, a port, a URL) is invalid. The client
// resolves a host name to IPv4 at every connection attempt.
inline AddressKind address_kind(const std::string& text) {
    if (address_detail::is_ipv4(text)) return AddressKind::ipv4;
    if (address_detail::is_host_name(text)) return AddressKind::host_name;
    return AddressKind::invalid;
}

}  // namespace base
