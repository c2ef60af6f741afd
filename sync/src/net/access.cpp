/*
 * Tells which configured entry, if any, admits a peer address, and limits how often a notice is
 * repeated. AccessList keeps a map from address to entry, filled from literal IPv4 entries and
 * from the addresses that names resolve to. Lookups read that map; only entry_of_refreshed() may
 * resolve the names again.
 */
#include "syncsvc/net/access.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/address_text.hpp"

namespace syncsvc::net {

// Blocks until the resolver answers.
std::vector<std::string> resolve_ipv4(const std::string& name) {
    std::vector<std::string> addresses;
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::resolver resolver(io);
        for (const auto& entry : resolver.resolve(boost::asio::ip::tcp::v4(), name, ""))
            addresses.push_back(entry.endpoint().address().to_string());
    } catch (const std::exception&) {
        // A name that does not resolve now lets nobody in under it.
    }
    return addresses;
}

AccessList::AccessList(std::vector<std::string> entries, NameResolver resolve)
    : entries_(std::move(entries)), resolve_(std::move(resolve)) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& entry : entries_) {
        if (base::address_kind(entry) == base::AddressKind::ipv4) {
            // A literal maps to itself; resolve_names() recognises by this which elements to keep.
            by_address_.emplace(entry, entry);
        } else {
            has_names_ = true;
        }
    }
    if (has_names_) resolve_names();
}

void AccessList::resolve_names() {
    // Literal addresses stay; each name's addresses are taken anew.
    for (auto it = by_address_.begin(); it != by_address_.end();)
        it = it->first == it->second ? std::next(it) : by_address_.erase(it);
    for (const std::string& entry : entries_) {
        if (base::address_kind(entry) == base::AddressKind::ipv4) continue;
        // emplace() does not overwrite, so an address shared by two entries stays with a literal
        // first, else with the earlier name. resolve_ runs under the lock, so other lookups wait
        // for it.
        for (const std::string& address : resolve_(entry)) by_address_.emplace(address, entry);
    }
    // Set even when no name resolved, so that failures are spaced out as well.
    resolved_at_ = std::chrono::steady_clock::now();
}

std::optional<std::string> AccessList::find(const std::string& peer) const {
    const auto it = by_address_.find(peer);
    if (it == by_address_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> AccessList::entry_of(const std::string& peer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(peer);
}

std::optional<std::string> AccessList::entry_of_refreshed(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto known = find(peer)) return known;
    if (!has_names_) return std::nullopt;
    // Unknown peers cause at most one resolution per interval, however many of them connect.
    if (resolved_at_ && std::chrono::steady_clock::now() - *resolved_at_ < name_refresh_interval)
        return std::nullopt;
    resolve_names();
    return find(peer);
}

bool NoticeLimiter::due(const std::string& key, std::chrono::steady_clock::duration interval) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = last_.find(key);
    if (it != last_.end()) {
        // A refused call leaves the stored time alone. With an interval of 60 s, calls at 0, 30
        // and 60 s give true, false, true.
        if (now - it->second < interval) return false;
        it->second = now;
        return true;
    }
    // Bounds the memory when keys keep changing. The key dropped is the one noticed longest ago;
    // if it returns, it is due at once.
    if (last_.size() >= max_keys) {
        const auto oldest = std::min_element(
            last_.begin(), last_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        last_.erase(oldest);
    }
    last_.emplace(key, now);
    return true;
}

}  // namespace syncsvc::net
