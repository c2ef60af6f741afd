// The settings of the site page sync serves to a browser: the port, the
// local address to listen on, and who may look. With STATUS_PORT left out
// there is no page and no listening socket.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/settings.hpp"

namespace syncsvc {

// Only this PC: the page needs no firewall rule and tells strangers nothing.
inline constexpr char default_status_bind[] = "127.0.0.1";

struct StatusPageSettings {
    std::optional<int> port;                 // STATUS_PORT; nullopt: no page
    std::string bind = default_status_bind;  // STATUS_BIND: an IPv4 address of this PC
    std::vector<std::string>
        allow;  // STATUS_ALLOW: usable entries, each once; empty: anyone who reaches the bind

    bool enabled() const { return port.has_value(); }
    // "http://127.0.0.1:8080/"; for a bind of all addresses, this PC's own.
    std::string address() const;
};

// Reads STATUS_PORT, STATUS_BIND and STATUS_ALLOW from the environment.
// Throws common::SettingsError when STATUS_PORT is not a port number, when
// STATUS_BIND is not an IPv4 address, or when it lets other computers reach
// the page and STATUS_ALLOW names none who may (the page would be open to
// the whole network). Passes to `warn`: a STATUS_ALLOW entry that is neither
// an IPv4 address nor a host name (left out), one listed again, and
// STATUS_ALLOW or STATUS_BIND without STATUS_PORT.
StatusPageSettings read_status_page_settings(const common::WarningSink& warn);

}  // namespace syncsvc
