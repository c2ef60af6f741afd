// The parts of sync --check that site_check.cpp puts together, each in a
// file of its own: the settings (check_settings.cpp), one terminal
// (check_terminal.cpp, declared in site_check.hpp), the service
// (check_service.cpp), the receiver for pushing terminals (check_push.cpp),
// the site page (check_status_page.cpp) and the report (check_report.cpp).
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

// Whether a port of sync's HTTP servers can be listened on: free, or held
// by the sync running here (found through its folder lock), is OK.
struct ListenCheck {
    const char* port_name;  // "PUSH_PORT"
    const char* bind_name;  // "PUSH_BIND"
    std::string bind;       // the address
    int port;
    std::string bind_note;       // after the address: " (all IPv4 addresses)"
    std::string with_new_port;   // after "choose another PUSH_PORT": what else to change
    std::string empty_bind_fix;  // after "set PUSH_BIND to one of this PC's addresses"
};
void check_listening(const ListenCheck& what, CheckSection& section);

// The site page's port and who may look, and its address. Only when
// STATUS_PORT is set.
CheckSection check_status_page(const Settings& settings);

// The service's name, connection, TLS and an answer to HEAD; then, with
// usable `settings`, the account's roster, read to prove that INSPATH names
// an account (HEAD answers alike for any path).
CheckSection check_service(const Settings* settings);

}  // namespace syncsvc
