// The parts of sync --check that site_check.cpp puts together, each in a
// file of its own: the settings (check_settings.cpp), one terminal
// (check_terminal.cpp, declared in site_check.hpp), the service
// (check_service.cpp), the receiver for pushing terminals (check_push.cpp)
// and the report (check_report.cpp).
#pragma once

#include "syncsvc/settings.hpp"
#include "syncsvc/site_check.hpp"

namespace syncsvc {

// .env, the settings read from it, the trust store, the proxy and the
// working folder. `settings` and `settings_usable` tell whether the
// terminals can be checked with them.
CheckSection check_settings(Settings& settings, bool& settings_usable);

// Bound on the connect to a pushing terminal's protocol port: only whether
// it answers is asked.
inline constexpr double push_probe_seconds = 3.0;

// The receiver's port and address, what to enter in the terminals' menus,
// and which pushing terminals answer on the protocol port too. Only when
// PUSH_PORT is set.
CheckSection check_push(const Settings& settings);

// The service's name, connection, TLS and an answer to HEAD; then, with
// usable `settings`, the account's roster, read to prove that INSPATH names
// an account (HEAD answers alike for any path).
CheckSection check_service(const Settings* settings);

}  // namespace syncsvc
