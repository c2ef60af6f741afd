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
    std::vector<RosterEntry> entries;       // in the service's order
    std::vector<std::string> badgenumbers;  // every entry's badge, duplicates kept
};

inline constexpr double roster_timeout_seconds = 30.0;
// The largest roster answer the tools read, the HTTPS layer's own limit for
// every answer: at a terminal's full 65 535 users it leaves 1 KiB per person.
inline constexpr std::size_t roster_max_bytes = std::size_t{64} << 20;

// Reads the whole answer body. Throws RosterError when the body is not a JSON
// array of objects each with a usable badgenumber; `status` only goes into
// the message (an error status with a valid roster is still a roster).
Roster parse_roster(const std::string& body, long status);

// GET with the certificate verified, then parse_roster. Throws
// common::HttpsError or RosterError.
Roster download_roster(const std::string& url);

}  // namespace roster
