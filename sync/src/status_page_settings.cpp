/*
 * Reads STATUS_PORT, STATUS_BIND and STATUS_ALLOW from the environment into the site page's
 * settings. Malformed values, and a page open to other computers without a usable allow list,
 * throw SettingsError; settings that merely have no effect give a warning. No port means no page.
 */
#include "syncsvc/status_page_settings.hpp"

#include "base/address_text.hpp"
#include "base/text.hpp"
#include "syncsvc/settings.hpp"

namespace syncsvc {
namespace {

using common::SettingsError;

void warn_if(const common::WarningSink& warn, const common::Warning& warning) {
    if (warn) warn(warning);
}

// Compares text only, so it needs a dotted IPv4 address: a host name starting with "127." would
// match too.
bool is_loopback(const std::string& ipv4) { return ipv4.compare(0, 4, "127.") == 0; }

}  // namespace

std::string StatusPageSettings::address() const {
    const std::string host = bind == "0.0.0.0" ? "127.0.0.1" : bind;
    return "http://" + host + ":" + std::to_string(port.value_or(0)) + "/";
}

StatusPageSettings read_status_page_settings(const common::WarningSink& warn) {
    StatusPageSettings page;
    const std::string port_text = base::trim(common::get_env_or("STATUS_PORT", ""));
    if (!port_text.empty()) page.port = common::parse_port("STATUS_PORT", port_text);

    const std::string bind = base::trim(common::get_env_or("STATUS_BIND", ""));
    if (!bind.empty()) {
        if (base::address_kind(bind) != base::AddressKind::ipv4) {
            throw SettingsError(
                "STATUS_BIND must be an IPv4 address of this PC, such as 192.168.1.10, or empty for this PC "
                "alone (127.0.0.1); got '" +
                bind + "'");
        }
        page.bind = bind;
    }
    // entries holds what was written, page.allow what of it is usable; the messages below need
    // both.
    const std::vector<std::string> entries = split_device_ips(common::get_env_or("STATUS_ALLOW", ""));
    page.allow = usable_addresses(
        entries,
        {"STATUS_ALLOW", "write the address alone, without a port",
         "; that address may not look at the site page", "remove the repeat from STATUS_ALLOW"},
        warn);

    // Returns before the checks below, so without a port a bind address open to the network only
    // warns. With both others set, the warning names STATUS_ALLOW.
    if (!page.port) {
        if (!entries.empty() || !bind.empty())
            warn_if(
                warn,
                {std::string(entries.empty() ? "STATUS_BIND" : "STATUS_ALLOW") +
                     " is set but STATUS_PORT is not",
                 "there is no site page; set STATUS_PORT=<a free port, such as 8080> in .env to serve it"});
        return page;
    }
    // Anyone on the network could read the site's state: who may is named.
    if (!is_loopback(page.bind) && page.allow.empty()) {
        throw SettingsError(
            "STATUS_BIND " + page.bind +
            " lets other computers reach the site page, but STATUS_ALLOW names none that may "
            "look" +
            std::string(entries.empty() ? "" : " (none of its entries is usable)") +
            ": set STATUS_ALLOW=<the addresses of the PCs that may, comma separated> in .env, or "
            "remove STATUS_BIND so only this PC sees the page");
    }
    for (const std::string& entry : page.allow) {
        if (is_loopback(page.bind) && base::address_kind(entry) == base::AddressKind::ipv4 &&
            !is_loopback(entry)) {
            warn_if(warn, {"STATUS_ALLOW names " + entry + ", which cannot reach a page on " + page.bind +
                               " (this PC alone)",
                           "set STATUS_BIND to this PC's address on that network to let it look"});
        }
    }
    return page;
}

}  // namespace syncsvc
