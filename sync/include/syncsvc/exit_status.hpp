// The service's exit statuses, for service managers and scripts; the
// supervisor that decides them and the program that returns them share
// these. A usage error is 2 (see program.hpp).
#pragma once

namespace syncsvc {

inline constexpr int exit_stopped = 0;       // stopped by Ctrl+C, SIGTERM or the service manager
inline constexpr int exit_cannot_start = 1;  // a setting is unusable, or no DEVICE_IP is set

}  // namespace syncsvc
