// The settings of the receiver for terminals that push their punches over
// HTTP: the port sync listens on, the terminals allowed in, and the local
// address to listen on. With PUSH_PORT left out there is no receiver and
// no listening socket, and sync runs as without them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/settings.hpp"

namespace syncsvc {

// All IPv4 interfaces: a terminal on the site's LAN must reach it.
inline constexpr char default_push_bind[] = "0.0.0.0";

struct PushSettings {
    std::optional<int> port;               // PUSH_PORT; nullopt: no receiver
    std::vector<std::string> devices;      // PUSH_DEVICES: usable entries, each once, in order
    std::string bind = default_push_bind;  // PUSH_BIND: an IPv4 address of this PC

    bool enabled() const { return port.has_value(); }
};

// Reads PUSH_PORT, PUSH_DEVICES and PUSH_BIND from the environment. Throws
// common::SettingsError when PUSH_PORT is not a port number, when it is set
// and PUSH_DEVICES names no usable terminal (a receiver nobody may reach),
// or when PUSH_BIND is not an IPv4 address. Passes to `warn`: a
// PUSH_DEVICES entry that is neither an IPv4 address nor a host name (left
// out), one listed again (kept once), PUSH_DEVICES without PUSH_PORT (those
// terminals' punches reach no one).
PushSettings read_push_settings(const common::WarningSink& warn);

}  // namespace syncsvc
