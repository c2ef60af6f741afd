#include "syncsvc/push_settings.hpp"

#include <set>

#include "base/address_text.hpp"
#include "base/text.hpp"
#include "syncsvc/settings.hpp"

namespace syncsvc {
namespace {

using common::SettingsError;
using Effect = common::Warning::Effect;

void warn_if(const common::WarningSink& warn, const common::Warning& warning) {
    if (warn) warn(warning);
}

std::vector<std::string> usable_push_devices(const std::vector<std::string>& entries,
                                             const common::WarningSink& warn) {
    std::vector<std::string> usable;
    std::set<std::string> seen;  // host names are compared without case
    for (const std::string& entry : entries) {
        if (auto problem = common::device_address_problem(entry, true)) {
            // A pushing terminal calls from a port of its own choosing: only
            // its address names it.
            if (entry.find(':') != std::string::npos && entry.find("://") == std::string::npos)
                problem->fix =
                    "write the address alone, without a port: a pushing terminal is known by its "
                    "address";
            warn_if(warn, {"PUSH_DEVICES entry '" + entry + "' " + problem->text,
                           problem->fix + "; that terminal is not let in", Effect::spoils_uploads});
        } else if (!seen.insert(base::ascii_lower(entry)).second) {
            warn_if(warn, {"PUSH_DEVICES lists '" + entry + "' more than once",
                           "it is let in once; remove the repeat from PUSH_DEVICES"});
        } else {
            usable.push_back(entry);
        }
    }
    return usable;
}

}  // namespace

PushSettings read_push_settings(const common::WarningSink& warn) {
    PushSettings push;
    const std::string port_text = base::trim(common::get_env_or("PUSH_PORT", ""));
    const std::vector<std::string> entries = split_device_ips(common::get_env_or("PUSH_DEVICES", ""));
    if (!port_text.empty()) push.port = common::parse_port("PUSH_PORT", port_text);
    push.devices = usable_push_devices(entries, warn);

    const std::string bind = base::trim(common::get_env_or("PUSH_BIND", ""));
    if (!bind.empty()) {
        if (base::address_kind(bind) != base::AddressKind::ipv4) {
            throw SettingsError(
                "PUSH_BIND must be an IPv4 address of this PC, such as 192.168.1.10, or empty "
                "for all of its IPv4 addresses; got '" +
                bind + "'");
        }
        push.bind = bind;
    }

    if (push.port && push.devices.empty()) {
        throw SettingsError(
            "PUSH_PORT is set but PUSH_DEVICES names no terminal that may push" +
            std::string(entries.empty() ? "" : " (none of its entries is usable)") +
            ": set PUSH_DEVICES=<the pushing terminals' addresses, comma separated> in .env, or remove "
            "PUSH_PORT");
    }
    if (!push.port && !entries.empty()) {
        warn_if(warn, {"PUSH_DEVICES is set but PUSH_PORT is not",
                       "no receiver listens, so the punches those terminals push reach no one; set "
                       "PUSH_PORT=<the port entered in the terminals' cloud server setting> in .env",
                       Effect::spoils_uploads});
    }
    return push;
}

}  // namespace syncsvc
