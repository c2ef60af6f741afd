// Read-only requests for a site check: identity, clock and counters. None
// of them changes anything on the terminal.
#include "codec/dataset.hpp"
#include "codec/identity_codec.hpp"
#include "session.hpp"
#include "zk/wire_constants.hpp"

namespace zk {

std::optional<std::string> Session::read_option(const std::string& name) {
    ensure_usable();
    const std::vector<std::uint8_t> body = codec::option_request(name);
    // Terminals answer an option they do not know with an error, or with an
    // empty value: both mean "not reported".
    codec::Packet answer = request(wire::cmd_options_rrq, codec::view_of(body), "read option " + name,
                                   {wire::ack_ok, wire::ack_error, wire::ack_unknown, wire::ack_error_cmd});
    if (answer.code != wire::ack_ok) return std::nullopt;
    return codec::decode_option_answer(codec::view_of(answer.data), name);
}

TerminalIdentity Session::read_identity() {
    ensure_usable();
    TerminalIdentity identity;
    codec::Packet version = request(wire::cmd_get_version, {}, "read firmware version",
                                    {wire::ack_ok, wire::ack_error, wire::ack_unknown, wire::ack_error_cmd});
    if (version.code == wire::ack_ok)
        identity.firmware = codec::decode_version_answer(codec::view_of(version.data));
    identity.model = read_option("~DeviceName");
    identity.serial = read_option("~SerialNumber");
    identity.platform = read_option("~Platform");
    return identity;
}

std::optional<DateTime> Session::read_time() {
    ensure_usable();
    codec::Packet answer = request(wire::cmd_get_time, {}, "read time");
    return codec::decode_time_answer(codec::view_of(answer.data));
}

StorageCounts Session::read_counts() {
    ensure_usable();
    const codec::FreeSizes sizes = read_free_sizes("read counters");
    return {sizes.users, sizes.attendance, sizes.user_capacity, sizes.attendance_capacity};
}

}  // namespace zk
