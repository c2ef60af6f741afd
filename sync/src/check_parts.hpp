// The parts of sync --check that site_check.cpp puts together, each in a
// file of its own: the settings (check_settings.cpp), one terminal
// (check_terminal.cpp, declared in site_check.hpp), the service
// (check_service.cpp) and the report (check_report.cpp).
#pragma once

#include "syncsvc/settings.hpp"
#include "syncsvc/site_check.hpp"

namespace syncsvc {

// .env, the settings read from it, the trust store, the proxy and the
// working folder. `settings` and `settings_usable` tell whether the
// terminals can be checked with them.
CheckSection check_settings(Settings& settings, bool& settings_usable);

// The service's name, connection, TLS and an answer to HEAD; then, with
// usable `settings`, the account's roster, read to prove that INSPATH names
// an account (HEAD answers alike for any path).
CheckSection check_service(const Settings* settings);

}  // namespace syncsvc
