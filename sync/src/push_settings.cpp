/*
 * Reads PUSH_PORT, PUSH_DEVICES and PUSH_BIND into one PushSettings, then checks port and devices
 * against each other. A port without a usable device throws SettingsError, since nothing could
 * push to it; devices without a port only warn, through a sink that may be empty.
 */
#include "syncsvc/push_settings.hpp"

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

}  // namespace

PushSettings read_push_settings(const common::WarningSink& warn) {
    PushSettings push;
    const std::string port_text = base::trim(common::get_env_or("PUSH_PORT", ""));
    const std::vector<std::string> entries = split_device_ips(common::get_env_or("PUSH_DEVICES", ""));
    // A blank PUSH_PORT leaves push.port unset, which the checks below take as no receiver.
    if (!port_text.empty()) push.port = common::parse_port("PUSH_PORT", port_text);
    push.devices = usable_addresses(
        entries,
        {"PUSH_DEVICES",
         "write the address alone, without a port: a pushing terminal is known by its address",
         "; that terminal is not let in", "it is let in once; remove the repeat from PUSH_DEVICES",
         Effect::spoils_uploads},
        warn);

    const std::string bind = base::trim(common::get_env_or("PUSH_BIND", ""));
    if (!bind.empty()) {
        // A host name or an IPv6 address throws here; blank text never gets this far and leaves
        // push.bind at its default.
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
    // Tests the raw entries, not push.devices: without a port, a list whose entries were all
    // unusable still gets this warning.
    if (!push.port && !entries.empty()) {
        warn_if(warn, {"PUSH_DEVICES is set but PUSH_PORT is not",
                       "no receiver listens, so the punches those terminals push reach no one; set "
                       "PUSH_PORT=<the port entered in the terminals' cloud server setting> in .env",
                       Effect::spoils_uploads});
    }
    return push;
}

}  // namespace syncsvc
