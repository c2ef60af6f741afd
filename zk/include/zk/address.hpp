// What the terminal client accepts as a terminal's address.
#pragma once

#include <string>

namespace zk {

enum class AddressKind { ipv4, host_name, invalid };

// ipv4: four decimal numbers 0..255 joined by dots, without leading zeros
// (192.168.1.201). host_name: dot-separated labels of letters, digits and
// '-' (not at a label's ends), at most 63 characters each and 253 in all,
// the last label not all digits, an optional final dot (terminal-1.school.lan,
// localhost). Anything else (blanks, a port, a URL) is invalid. A host name
// is resolved to IPv4 at every connection attempt.
AddressKind address_kind(const std::string& text);

}  // namespace zk
