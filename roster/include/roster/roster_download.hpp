// The roster: downloading it from the service and reading it whole into
// entries before the terminal is touched.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace roster {

// The roster answer cannot be used; nothing may change on the terminal.
class RosterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RosterEntry {
    std::string badge;  // compared with the terminal users' user_id
    std::string name;
    std::string card;  // "0" for no card
};

struct Roster {
    std::vector<RosterEntry> entries;  // in the service's order, duplicates kept
};

inline constexpr double roster_timeout_seconds = 30.0;
// Bounds on a roster, checked before anything on the terminal changes: the
// terminal is disabled while the roster is read, so a roster that ran the
// machine out of memory would leave nobody able to punch.
//
// A user's slot on a terminal is a 16-bit number other than 0.
inline constexpr std::size_t terminal_max_users = 65535;
// Three times what a terminal holds: room for a roster listing people more
// than once (each is processed every time), while no roster that could ever
// be mirrored is refused.
inline constexpr std::size_t roster_max_entries = 200000;
// A person is an object in the roster's array; members the tools do not read
// may nest further. 64 levels is far beyond any roster.
inline constexpr std::size_t roster_max_depth = 64;
// The largest roster answer the tools read, the HTTPS layer's own limit for
// every answer: at a terminal's full 65 535 users it leaves 1 KiB per person,
// and at the entry bound over 300 bytes per entry. Reading it costs memory in
// proportion to the members kept (badgenumber, name, cardno), never more than
// a few times these bytes.
inline constexpr std::size_t roster_max_bytes = std::size_t{64} << 20;

// Reads the whole answer body. Throws RosterError when the body is not a JSON
// array of objects each with a usable badgenumber, or is past one of the
// bounds above; `status` only goes into the message (an error status with a
// valid roster is still a roster).
Roster parse_roster(const std::string& body, long status);

// GET with the certificate verified, then parse_roster. Throws
// common::HttpsError or RosterError.
Roster download_roster(const std::string& url);

}  // namespace roster
