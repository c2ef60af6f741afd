// sync --check for the receiver of pushing terminals: whether its port can
// be listened on, what to enter in each terminal's menu, and which of the
// terminals also answer on the protocol port.
#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

#include "base/address_text.hpp"
#include "base/seconds.hpp"
#include "base/text.hpp"
#include "check_parts.hpp"
#include "check_push_net.hpp"
#include "common/settings.hpp"
#include "deadline_thread.hpp"
#include "syncsvc/folder_lock.hpp"
#include "zk/client.hpp"

namespace syncsvc {
namespace {

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

std::optional<std::uint32_t> ipv4_of(const std::string& text) {
    if (base::address_kind(text) != base::AddressKind::ipv4) return std::nullopt;
    std::uint32_t a = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part has no dot after it: find gives npos, so substr takes the rest of the
        // text, and the wrapped start is not used again.
        const std::size_t dot = text.find('.', start);
        a = a << 8 | static_cast<std::uint32_t>(std::stoul(text.substr(start, dot - start)));
        start = dot + 1;
    }
    return a;
}

bool is_loopback(std::uint32_t a) { return (a >> 24) == 127; }

bool same_network(const LocalAddress& local, std::uint32_t other) {
    if (local.prefix_length <= 0) return true;
    // A shift by 32 is undefined for a 32-bit value, so a length of 32 gets its full mask
    // directly; then only the very same address matches.
    const std::uint32_t mask =
        local.prefix_length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> local.prefix_length);
    return (local.address & mask) == (other & mask);
}

std::string named(const LocalAddress& a) { return dotted(a.address) + " (" + a.interface_name + ")"; }

// The sync that holds the lock of the working folder or the program's
// folder (where the Windows service runs), in words; nullopt when none does.
std::optional<std::string> running_sync() {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) folders.push_back(cwd);
    try {
        const std::filesystem::path beside = common::executable_dir();
        // std::filesystem::equivalent compares the folders themselves, so one folder under two
        // spellings is tried once. When it fails it gives false through ec, and the program's
        // folder is tried as well.
        if (folders.empty() || !std::filesystem::equivalent(beside, folders.front(), ec))
            folders.push_back(beside);
    } catch (const std::exception&) {
    }
    for (const auto& folder : folders) {
        // Only asked once the port is found held: taken, the lock is let go at once.
        auto locked = lock_folder(folder);
        // A folder that could not be locked for another reason says nothing about a running sync,
        // so the search moves on.
        if (const auto* refused = std::get_if<LockRefused>(&locked); refused && refused->held_by_another)
            return refused->reason;
    }
    return std::nullopt;
}

}  // namespace

// Adds exactly one line to the section, whatever the probe found. The cases with a remedy of their
// own return; ListenOutcome::failed leaves the switch for the general failure at the end.
void check_listening(const ListenCheck& what, CheckSection& section) {
    const std::string port = std::to_string(what.port);
    const std::string where = "TCP port " + port + " at " + what.bind + what.bind_note;
    const ListenProbe probe = probe_listen(what.bind, what.port);
    switch (probe.outcome) {
        case ListenOutcome::free:
            section.ok(where + " can be listened on (bound and closed at once)");
            return;
        case ListenOutcome::in_use:
            // A held port is normal while sync itself runs, so the folder locks decide between OK
            // and an error; the holder's words come from the refused lock.
            if (const auto holder = running_sync()) {
                section.ok(where + " is held by the running sync: " + *holder);
            } else {
                section.fail(where + " is held by another program (" + probe.error + ")",
#ifdef _WIN32
                             "netstat -ano | findstr :" + port +
                                 " names its process id; stop that program, or choose another " +
                                 what.port_name + what.with_new_port
#else
                             "ss -ltnp 'sport = :" + port +
                                 "' (as root) names it; stop that program, or choose another " +
                                 what.port_name + what.with_new_port
#endif
                );
            }
            return;
        // Comes from the POSIX probe's EACCES; the Windows probe counts its access error as
        // in_use.
        case ListenOutcome::not_permitted:
            section.fail(where + " may not be listened on by this account (" + probe.error + ")",
                         "choose a " + std::string(what.port_name) +
                             " of 1024 or more (ports below are the administrator's)" + what.with_new_port);
            return;
        case ListenOutcome::not_local:
            section.fail(std::string(what.bind_name) + " " + what.bind + " is no address of this PC (" +
                             probe.error + ")",
                         "set " + std::string(what.bind_name) + " to one of this PC's addresses" +
                             what.empty_bind_fix);
            return;
        case ListenOutcome::failed:
            break;
    }
    section.fail(where + " cannot be listened on: " + probe.error,
                 "look at this PC's network settings, then run the check again");
}

namespace {

// The addresses a terminal could reach sync at: PUSH_BIND alone when it is
// set, else every interface's but loopback.
std::vector<LocalAddress> reachable_addresses(const PushSettings& push, CheckSection& section) {
    std::vector<LocalAddress> all;
    try {
        all = local_ipv4_addresses();
    } catch (const std::exception& e) {
        section.warn(e.what(),
                     "find this PC's address in its network settings (ip address; ipconfig on Windows)");
    }
    std::vector<LocalAddress> usable;
    if (push.bind != default_push_bind) {
        const std::uint32_t bind = *ipv4_of(push.bind);
        // Until the address is found on an interface it has prefix 32, so same_network matches no
        // terminal but that address itself. A match below brings the real interface name and
        // prefix, such as 24, and with it the terminals of that network.
        LocalAddress only{"PUSH_BIND", bind, 32};
        for (const auto& a : all) {
            if (a.address == bind) only = a;
        }
        if (is_loopback(bind)) {
            section.warn(
                "PUSH_BIND " + push.bind + " is this PC's loopback address: no terminal can reach it",
                "set PUSH_BIND to this PC's address on the terminals' network, or remove it");
        }
        return {only};
    }
    for (const auto& a : all) {
        if (!is_loopback(a.address)) usable.push_back(a);
    }
    if (usable.empty()) {
        section.warn("this PC has no IPv4 address but loopback",
                     "connect this PC to the terminals' network and run the check again");
    }
    return usable;
}

// Whether each PUSH_DEVICES entry answers on the protocol port too, all at
// once, each within its own short limit.
std::vector<std::optional<zk::Reachability>> probe_protocol_port(const std::vector<std::string>& devices,
                                                                 int port) {
    // Each result is owned both by this list and by its probe, which also copies the device and
    // port. A probe still running when the function returns therefore writes to memory that is
    // alive.
    std::vector<std::shared_ptr<std::optional<zk::Reachability>>> results;
    std::vector<std::optional<DeadlineThread>> probes;
    for (const std::string& device : devices) {
        auto result = std::make_shared<std::optional<zk::Reachability>>();
        results.push_back(result);
        auto probe = [result, device, port] {
            zk::ClientOptions options;
            options.address = device;
            options.port = port;
            options.timeout_seconds = push_probe_seconds;
            try {
                *result = zk::probe_tcp(options);
            } catch (const std::exception&) {
                *result = zk::Reachability::unreachable;  // a name that does not resolve
            }
        };
        try {
            probes.emplace_back(std::in_place, probe);
        } catch (const std::system_error&) {
            // No thread could be started: an empty entry keeps probes[i] in step with devices[i],
            // and the probe runs here, holding up the loop until it ends.
            probes.emplace_back();
            probe();
        }
    }
    // A name lookup is not bounded by the connect's limit: past this, no answer.
    const auto deadline = base::steady_after(push_probe_seconds + 2);
    std::vector<std::optional<zk::Reachability>> found;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // A result is read only once its probe has ended, here or in its thread; a late one gives
        // nullopt unread, since its thread may still be writing. The deadline is one moment for
        // all, 3 + 2 seconds after the last start, so ten silent terminals take no longer than
        // one.
        found.push_back(!probes[i] || probes[i]->finish_by(deadline) ? *results[i] : std::nullopt);
    }
    return found;
}

// Gives each terminal the server address to enter, when one is known, then one line on how its
// punches are read. answers[i] belongs to devices[i], in the order of PUSH_DEVICES.
void check_devices(const Settings& settings, const std::vector<LocalAddress>& addresses,
                   CheckSection& section) {
    const std::vector<std::string>& devices = settings.push.devices;
    const auto answers = probe_protocol_port(devices, settings.device_port);
    const std::string protocol_port = "TCP port " + std::to_string(settings.device_port);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string& device = devices[i];
        const auto own = ipv4_of(device);
        if (own) {
            const auto near = std::find_if(addresses.begin(), addresses.end(),
                                           [&](const LocalAddress& a) { return same_network(a, *own); });
            if (near != addresses.end())
                section.info("terminal " + device + ": enter server address " + dotted(near->address) +
                             " (this PC's address on its network, " + near->interface_name + ")");
        }
        const bool polled = std::any_of(
            settings.device_ips.begin(), settings.device_ips.end(),
            [&](const std::string& ip) { return base::ascii_lower(ip) == base::ascii_lower(device); });
        if (polled) {
            section.ok("terminal " + device +
                       " is in DEVICE_IP too: read both ways (the service takes the repeats); its " +
                       protocol_port + " is checked in its own section");
            continue;
        }
        if (answers[i] == zk::Reachability::reachable) {
            section.info("terminal " + device + " also answers on " + protocol_port +
                         ": add it to DEVICE_IP as well to have its log read back too, if its attendance log "
                         "can be read there (run the check again to see); a firmware that refuses that read "
                         "stays push only");
        } else {
            // Refused is the only negative answer told apart. Unreachable, an unresolved name and
            // a probe past the deadline all read "no answer within 3 s", and the cast to int keeps
            // std::to_string from writing "3.000000".
            section.ok(
                "terminal " + device + " does not answer on " + protocol_port + " (" +
                (answers[i] == zk::Reachability::refused
                     ? std::string("refused")
                     : "no answer within " + std::to_string(static_cast<int>(push_probe_seconds)) + " s") +
                "): its punches come by push only");
        }
    }
}

}  // namespace

CheckSection check_push(const Settings& settings) {
    const PushSettings& push = settings.push;
    CheckSection section{"Pushing terminals (PUSH_PORT " + std::to_string(*push.port) + ")", {}};
    check_listening({"PUSH_PORT", "PUSH_BIND", push.bind, *push.port,
                     push.bind == default_push_bind ? " (all IPv4 addresses)" : "",
                     " and enter it in the terminals' menus", " listed below, or remove it to listen on all"},
                    section);
    const std::vector<LocalAddress> addresses = reachable_addresses(push, section);
    std::string listed;
    for (const auto& a : addresses) listed += (listed.empty() ? "" : ", ") + named(a);
    // The address is named only when there is exactly one; with several, or none, the line
    // describes it by the terminal's network instead.
    section.info("in each terminal's menu, Cloud Server Setting: server address " +
                 (addresses.size() == 1 ? dotted(addresses.front().address)
                                        : "this PC's address on the terminal's network") +
                 ", port " + std::to_string(*push.port) + ", HTTPS off, enabled");
    if (addresses.size() > 1) section.info("this PC's addresses: " + listed);
#ifdef _WIN32
    section.info(
        "the Windows firewall must let TCP port " + std::to_string(*push.port) +
        " in from the terminals: sync.exe --install-service adds that rule (docs/windows.md gives the "
        "netsh line to add it by hand)");
#endif
    check_devices(settings, addresses, section);
    return section;
}

}  // namespace syncsvc
