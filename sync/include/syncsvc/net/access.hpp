// Who may connect to one of sync's HTTP servers (the push receiver's
// PUSH_DEVICES, the site page's STATUS_ALLOW): addresses, host names
// resolved, and a limit on how often one kind of line is logged for one
// address.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace syncsvc::net {

// A host name's addresses are looked up again on a request from an address
// no entry has, at most this often: a terminal or PC that got a new address
// by DHCP gets in within a minute, and strangers cannot make sync flood the
// name server.
inline constexpr std::chrono::seconds name_refresh_interval{60};

// Resolves a host name to its IPv4 addresses (empty when it has none).
using NameResolver = std::function<std::vector<std::string>(const std::string& name)>;
std::vector<std::string> resolve_ipv4(const std::string& name);

// Thread-safe.
class AccessList {
public:
    // `entries`: each an IPv4 address or a host name.
    AccessList(std::vector<std::string> entries, NameResolver resolve = resolve_ipv4);

    // The entry that `peer` (an IPv4 address) is, as the names
    // were last resolved; nullopt for a stranger. Never blocks on a lookup.
    std::optional<std::string> entry_of(const std::string& peer) const;
    // The same, but first resolves the host names again when they were last
    // resolved name_refresh_interval ago or longer. Blocks on the lookup.
    std::optional<std::string> entry_of_refreshed(const std::string& peer);
    bool has_names() const { return has_names_; }

private:
    std::optional<std::string> find(const std::string& peer) const;  // needs mutex_
    void resolve_names();                                            // needs mutex_

    std::vector<std::string> entries_;
    NameResolver resolve_;
    bool has_names_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> by_address_;  // address -> entry
    std::optional<std::chrono::steady_clock::time_point> resolved_at_;
};

// Decides whether a line about `key` (an address and what happened) is due:
// once per `interval` per key. Thread-safe; remembers at most max_keys keys
// (past that the oldest is forgotten), so a scan from many addresses cannot
// grow it without end.
class NoticeLimiter {
public:
    static constexpr std::size_t max_keys = 1024;
    bool due(const std::string& key, std::chrono::steady_clock::duration interval);

private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> last_;
};

}  // namespace syncsvc::net
