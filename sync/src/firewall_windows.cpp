// Through the firewall's own COM interface (INetFwPolicy2) rather than by
// running netsh: nothing is put together into a command line that another
// program parses again, failures come back as codes we can word instead of
// netsh's text in the system's language, and the rule is found and
// removed by its name exactly.
#include "firewall_windows.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
// After winsock2.h, which must come before windows.h.
#include <netfw.h>
#include <oleauto.h>
#include <windows.h>

#include "base/address_text.hpp"
#include "common/settings.hpp"
#include "service_windows.hpp"
#include "syncsvc/push_settings.hpp"
#include "syncsvc/status_page_settings.hpp"
#include "syncsvc/windows_text.hpp"

namespace syncsvc::windows_service {
namespace {

using Outcome = FirewallResult::Outcome;

// Remove takes away one rule of a name; an administrator may have added
// the same by hand. A firewall that never lets go is not waited on.
constexpr int max_same_name_rules = 16;

// COM for the length of one call; released in pairs.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // RPC_E_CHANGED_MODE: COM is up on this thread in another mode, which serves as well.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_ != nullptr) p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

class Bstr {
public:
    explicit Bstr(const std::wstring& text) : b_(SysAllocString(text.c_str())) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return b_; }

private:
    BSTR b_;
};

std::string hresult_text(HRESULT code) { return windows_error_text(static_cast<DWORD>(code)); }

// Codes that mean there is no Windows Firewall to ask: the class is not
// there (Wine has none), or its service is stopped or disabled (a site
// with another firewall).
bool no_firewall(HRESULT code) {
    return code == REGDB_E_CLASSNOTREG || code == E_NOTIMPL ||
           code == HRESULT_FROM_WIN32(EPT_S_NOT_REGISTERED) ||
           code == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
           code == HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE) ||
           code == HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED);
}

FirewallResult failure(const std::string& step, HRESULT code) {
    return {no_firewall(code) ? Outcome::no_firewall : Outcome::failed, step + ": " + hresult_text(code)};
}

// The rules of the firewall, or why there are none to be had.
FirewallResult open_rules(ComPtr<INetFwRules>& rules) {
    ComPtr<INetFwPolicy2> policy;
    HRESULT hr = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(INetFwPolicy2), reinterpret_cast<void**>(policy.out()));
    if (FAILED(hr)) return failure("the Windows Firewall cannot be reached", hr);
    hr = policy->get_Rules(rules.out());
    if (FAILED(hr) || rules.get() == nullptr)
        return failure("its rules cannot be read", FAILED(hr) ? hr : E_NOTIMPL);
    return {Outcome::done, {}};
}

bool has_rule(INetFwRules* rules, const FirewallRule& rule) {
    ComPtr<INetFwRule> found;
    const Bstr name(rule.name_w);
    return SUCCEEDED(rules->Item(name, found.out())) && found.get() != nullptr;
}

}  // namespace

FirewallResult add_rule(const FirewallRule& wanted, const std::wstring& exe, int port,
                        const std::vector<std::string>& addresses) {
    const ComScope com;
    if (!com.usable()) return failure("COM does not start", com.result());
    ComPtr<INetFwRules> rules;
    if (FirewallResult opened = open_rules(rules); opened.outcome != Outcome::done) return opened;
    const Bstr name(wanted.name_w);
    // A rule left by an earlier install names old addresses or an old port.
    for (int i = 0; i < max_same_name_rules && has_rule(rules.get(), wanted); ++i) {
        if (FAILED(rules->Remove(name))) break;
    }

    ComPtr<INetFwRule> rule;
    HRESULT hr = CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule),
                                  reinterpret_cast<void**>(rule.out()));
    if (FAILED(hr)) return failure("a firewall rule cannot be made", hr);
    std::wstring remote;
    for (const std::string& a : addresses)
        remote += (remote.empty() ? L"" : L",") + std::wstring(a.begin(), a.end());
    const Bstr description(wanted.description);
    const Bstr grouping(L"Attendance link");
    const Bstr program(exe);
    const Bstr local_ports(std::to_wstring(port));
    const Bstr remote_addresses(remote);
    for (HRESULT step :
         {rule->put_Name(name), rule->put_Description(description), rule->put_Grouping(grouping),
          rule->put_ApplicationName(program), rule->put_Protocol(NET_FW_IP_PROTOCOL_TCP),
          rule->put_LocalPorts(local_ports), rule->put_RemoteAddresses(remote_addresses),
          rule->put_Direction(NET_FW_RULE_DIR_IN), rule->put_Action(NET_FW_ACTION_ALLOW),
          rule->put_Profiles(NET_FW_PROFILE2_ALL), rule->put_Enabled(VARIANT_TRUE)}) {
        if (FAILED(step)) return failure("the firewall rule cannot be filled in", step);
    }
    hr = rules->Add(rule.get());
    if (FAILED(hr)) return failure("the firewall does not take the rule", hr);
    // A firewall that says yes and keeps nothing is no firewall.
    if (!has_rule(rules.get(), wanted)) return {Outcome::no_firewall, "the firewall did not keep the rule"};
    return {Outcome::done, {}};
}

FirewallResult remove_rule(const FirewallRule& rule) {
    const ComScope com;
    if (!com.usable()) return failure("COM does not start", com.result());
    ComPtr<INetFwRules> rules;
    if (FirewallResult opened = open_rules(rules); opened.outcome != Outcome::done) return opened;
    if (!has_rule(rules.get(), rule)) return {Outcome::absent, {}};
    const Bstr name(rule.name_w);
    for (int i = 0; i < max_same_name_rules && has_rule(rules.get(), rule); ++i) {
        const HRESULT hr = rules->Remove(name);
        if (FAILED(hr)) return failure("the firewall rule cannot be removed", hr);
    }
    if (has_rule(rules.get(), rule)) return {Outcome::failed, "the firewall keeps a rule of that name"};
    return {Outcome::done, {}};
}

namespace {

// The IPv4 addresses of a host name now; empty when it does not resolve.
std::vector<std::string> addresses_of(const std::string& host) {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
    std::vector<std::string> found;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
            bool seen = false;
            for (const auto& f : found) seen = seen || f == text;
            if (!seen) found.emplace_back(text);
        }
        freeaddrinfo(list);
    }
    WSACleanup();
    return found;
}

std::string by_hand(const FirewallRule& rule, int port, const std::string& addresses,
                    const std::filesystem::path& exe) {
    return "netsh advfirewall firewall add rule name=\"" + std::string(rule.name) +
           "\" dir=in action=allow protocol=TCP localport=" + std::to_string(port) +
           " remoteip=" + addresses + " program=\"" + utf8(exe.wstring()) + "\" profile=any";
}

}  // namespace

namespace {

// Adds `rule` for TCP `port` from `entries` (addresses or host names).
std::optional<FirewallRefusal> install_rule(const FirewallRule& rule, int port,
                                            const std::vector<std::string>& entries,
                                            const std::filesystem::path& exe, std::ostream& out) {
    std::vector<std::string> addresses;
    for (const std::string& entry : entries) {
        if (base::address_kind(entry) == base::AddressKind::ipv4) {
            if (std::find(addresses.begin(), addresses.end(), entry) == addresses.end())
                addresses.push_back(entry);
            continue;
        }
        const std::vector<std::string> now = addresses_of(entry);
        std::string list;
        for (const auto& a : now) list += (list.empty() ? "" : ",") + a;
        if (now.empty()) {
            out << "sync: note: " << entry << " of " << rule.list_setting
                << " does not resolve now; the firewall rule leaves it out" << std::endl;
        } else {
            out << "sync: note: " << entry << " of " << rule.list_setting << " is " << list
                << " now; the firewall rule holds that address, so when it changes run sync.exe "
                << uninstall_option << " and " << install_option << " again" << std::endl;
        }
        for (const auto& a : now) {
            // A name may stand for an address listed already.
            if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
        }
    }
    std::string list;
    for (const auto& a : addresses) list += (list.empty() ? "" : ",") + a;
    if (addresses.empty()) {
        // A rule without addresses would let every host in.
        out << "sync: note: no firewall rule for " << rule.for_whom << ": no " << rule.list_setting
            << " entry resolves now" << std::endl;
        return std::nullopt;
    }
    const FirewallResult added = add_rule(rule, exe.wstring(), port, addresses);
    switch (added.outcome) {
        case FirewallResult::Outcome::done:
        case FirewallResult::Outcome::absent:
            out << "sync: added the firewall rule \"" << rule.name << "\": TCP port " << port << " in, from "
                << list << " only." << std::endl;
            return std::nullopt;
        case FirewallResult::Outcome::no_firewall:
            // Wine has no firewall; a site may guard the PC with another.
            out << "sync: note: no Windows Firewall here to add the rule for " << rule.for_whom << " to ("
                << added.text << "); where a firewall guards this PC, let TCP port " << port << " in from "
                << list << ", e.g. with: " << by_hand(rule, port, list, exe) << std::endl;
            return std::nullopt;
        case FirewallResult::Outcome::failed:
            break;
    }
    return FirewallRefusal{"cannot add its firewall rule for " + std::string(rule.for_whom), added.text};
}

bool uninstall_rule(const FirewallRule& rule, std::ostream& out, std::ostream& err) {
    const FirewallResult removed = remove_rule(rule);
    switch (removed.outcome) {
        case FirewallResult::Outcome::done:
            out << "sync: removed its firewall rule \"" << rule.name << "\"." << std::endl;
            return true;
        case FirewallResult::Outcome::absent:
        case FirewallResult::Outcome::no_firewall:
            return true;
        case FirewallResult::Outcome::failed:
            break;
    }
    err << "sync: the service is removed, but its firewall rule is not: " << removed.text
        << ". Remove it as administrator with: netsh advfirewall firewall delete rule name=\"" << rule.name
        << "\"" << std::endl;
    return false;
}

}  // namespace

std::optional<FirewallRefusal> install_firewall_rules(const std::filesystem::path& exe, std::ostream& out) {
    // The .env the service will read, so the rules match what it listens on.
    PushSettings push;
    StatusPageSettings page;
    try {
        common::load_env_file(exe.parent_path() / ".env", {});
        push = read_push_settings({});
        page = read_status_page_settings({});
    } catch (const std::exception& e) {
        out << "sync: note: no firewall rule for pushing terminals or the site page: " << e.what()
            << "; once that is fixed, run sync.exe " << uninstall_option << " and " << install_option
            << " again" << std::endl;
        return std::nullopt;
    }
    if (push.enabled()) {
        if (auto refused = install_rule(push_rule, *push.port, push.devices, exe, out)) return refused;
    }
    // On this PC's own address the page needs no rule: nothing else reaches it.
    if (page.enabled() && page.bind.compare(0, 4, "127.") != 0)
        return install_rule(page_rule, *page.port, page.allow, exe, out);
    return std::nullopt;
}

bool uninstall_firewall_rules(std::ostream& out, std::ostream& err) {
    const bool push_removed = uninstall_rule(push_rule, out, err);
    const bool page_removed = uninstall_rule(page_rule, out, err);
    return push_removed && page_removed;
}

}  // namespace syncsvc::windows_service
