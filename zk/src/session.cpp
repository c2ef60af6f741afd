/*
 * Carries one conversation with a terminal over TCP or UDP: open() makes the link and obtains the
 * session id, after which work goes out as numbered requests. Each request passes through
 * next_reply_number(), send_packet(), wait_answer() and check_code(), while next_answer() sorts
 * what arrives into events, the awaited answer and strays. The flags closed_ and broken_ decide
 * whether further work is accepted, and refresh_pending_ carries an owed refresh over to enable()
 * or close(). open() has to succeed before the other operations, since it sets both transport_ and
 * session_id_.
 */
#include "session.hpp"

#include "base/seconds.hpp"
#include "codec/format.hpp"
#include "zk/wire_constants.hpp"

namespace zk {
namespace {

// Far more than one read or one live event gives rise to.
constexpr std::size_t max_pending_notices = 100;

}  // namespace

// name_ is built from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before name_ in the class.
Session::Session(ClientOptions options, SessionTuning tuning)
    : options_(std::move(options)),
      tuning_(std::move(tuning)),
      name_("terminal " + options_.address + ":" + std::to_string(options_.port)) {}

// Drops the link without sending the exit command or an owed refresh; only close() does that.
// After close() the transport is still held, so its close() is called a second time here.
Session::~Session() {
    if (transport_) transport_->close();
}

void Session::note(const std::string& text) const {
    if (tuning_.diagnostic) tuning_.diagnostic(name_ + ": " + text);
}

void Session::notice(const std::string& text) {
    note(text);
    // A caller that never collects them must not grow the session without end.
    if (notices_.size() >= max_pending_notices) {
        // With 103 notices between two collections, 100 are kept and this reaches 3;
        // take_notices() then returns 101 entries, the last one giving the number dropped.
        ++notices_dropped_;
        return;
    }
    notices_.push_back(text);
}

std::vector<std::string> Session::take_notices() {
    std::vector<std::string> taken = std::move(notices_);
    // A moved-from vector has no guaranteed content, and notice() relies on its size.
    notices_.clear();
    if (notices_dropped_ > 0) {
        taken.push_back(std::to_string(notices_dropped_) + " further notices were dropped");
        notices_dropped_ = 0;
    }
    return taken;
}

// broken_ is set by guarded() after a transport or protocol failure. Closed is tested first, so a
// session that is both reports that it is closed.
void Session::ensure_usable() const {
    if (closed_ || !transport_) throw TransportError("connection is closed");
    if (broken_) throw TransportError("connection is unusable after an earlier failure; reconnect");
}

void Session::open() {
    const std::string& address = options_.address;
    const int port = options_.port;
    // Written as a negation so that NaN is rejected along with zero and negative limits.
    if (!(options_.timeout_seconds > 0)) {
        throw InvalidArgumentError("time limit " + base::seconds_text(options_.timeout_seconds) +
                                   " s must be more than 0");
    }
    const std::string unreachable = name_ +
                                    " is not reachable (no answer to a TCP connection attempt within " +
                                    base::seconds_text(options_.timeout_seconds) + " s)";
    net::Socket socket;
    if (options_.transport == Transport::tcp) {
        // The real connection is the reachability test.
        switch (net::connect_stream(address, port, net::deadline_after(options_.timeout_seconds), socket)) {
            case net::ConnectResult::connected:
                break;
            case net::ConnectResult::refused:
                throw TransportError("connection refused: nothing listens on TCP port " +
                                     std::to_string(port));
            case net::ConnectResult::timed_out:
                throw TimeoutError(unreachable);
            case net::ConnectResult::unreachable:
                throw TransportError(unreachable);
        }
        transport_ = transport::make_tcp_transport(std::move(socket), options_.timeout_seconds);
    } else {
        // UDP has no handshake, so without this TCP probe a silent host would show only as an
        // unanswered connect request. The probe socket is closed whatever the result.
        if (options_.reachability_test) {
            // A refusal proves the host answers as much as an accepted connection.
            net::ConnectResult probe =
                net::connect_stream(address, port, net::deadline_after(options_.timeout_seconds), socket);
            socket.close();
            if (probe == net::ConnectResult::timed_out) throw TimeoutError(unreachable);
            if (probe == net::ConnectResult::unreachable) throw TransportError(unreachable);
        }
        transport_ = transport::make_udp_transport(net::connect_datagram(address, port));
    }

    send_packet(wire::cmd_connect, 0, {});
    // The connect exchange bypasses request() because it uses reply number 0 and because
    // ack_unauth needs its own message here; check_code() would report it as a plain refusal.
    codec::Packet answer = wait_answer(0, wire::cmd_connect, "open session");
    if (answer.code == wire::ack_unauth) {
        throw UnsupportedError(name_ + " requires a communication key, which is not supported");
    }
    check_code(answer, wire::cmd_connect, "open session", {wire::ack_ok});
    // Must be stored before the next packet, since send_packet() puts it into each one; the
    // connect request itself went out with 0.
    session_id_ = answer.session;

    if (options_.read_only) return;
    // The vendor's software does this; its effect is unknown, so any answer will do.
    const std::string option(wire::sdk_build_option);
    std::vector<std::uint8_t> body(option.begin(), option.end());
    // The copied string range has no terminator, so the zero byte is added by hand.
    body.push_back(0);
    std::uint16_t reply = next_reply_number();
    send_packet(wire::cmd_options_wrq, reply, codec::view_of(body));
    codec::Packet option_answer = wait_answer(reply, wire::cmd_options_wrq, "write option SDKBuild=1");
    // Another code is only noted, which is why request() is not used. No answer at all still makes
    // open() fail, through wait_answer().
    if (option_answer.code != wire::ack_ok) {
        note("option SDKBuild=1 answered with code " + std::to_string(option_answer.code));
    }
}

void Session::close() {
    if (closed_) return;
    // Set before anything is sent, so a close() that throws is not repeated by a second call. The
    // requests below still work because request() does not look at closed_.
    closed_ = true;
    if (!transport_) return;
    if (broken_) {
        // Nothing sensible can be said over a failed connection.
        transport_->close();
        return;
    }
    // The exit command is tried even when the refresh fails, and the transport is closed in either
    // case. The first failure is the one rethrown.
    std::exception_ptr failure;
    try {
        if (refresh_pending_) send_refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        request(wire::cmd_exit, {}, "close session");
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    transport_->close();
    if (failure) std::rethrow_exception(failure);
}

void Session::enable() {
    ensure_usable();
    // A model that refuses the refresh must still be enabled, or nobody can
    // punch until it is power-cycled; the refusal is reported afterwards.
    std::exception_ptr refused;
    // Only a refusal or an unsupported command is held back; any other failure leaves at once,
    // without the enable command being sent.
    if (refresh_pending_) {
        try {
            send_refresh();
        } catch (const RefusedError&) {
            refused = std::current_exception();
        } catch (const UnsupportedError&) {
            refused = std::current_exception();
        }
    }
    request(wire::cmd_enable_device, {}, "enable");
    if (refused) std::rethrow_exception(refused);
}

void Session::disable() {
    ensure_usable();
    request(wire::cmd_disable_device, {}, "disable");
}

void Session::refresh() {
    ensure_usable();
    send_refresh();
}

// Failures other than these two leave refresh_pending_ set, so a later enable() or close() asks
// again.
void Session::send_refresh() {
    try {
        request(wire::cmd_refresh_data, {}, "refresh data");
    } catch (const RefusedError&) {
        refresh_pending_ = false;  // asking again would only be refused again
        throw;
    } catch (const UnsupportedError&) {
        refresh_pending_ = false;
        throw;
    }
    refresh_pending_ = false;
}

// Numbers run from 1 to 65535 and then return to 1, so 0xFFFF is followed by 1, not 0.
std::uint16_t Session::next_reply_number() {
    // 0 belongs to CMD_CONNECT and event acknowledgements.
    last_reply_ = last_reply_ == 0xFFFF ? 1 : static_cast<std::uint16_t>(last_reply_ + 1);
    return last_reply_;
}

// Sending has its own time limit, separate from the one wait_answer() starts afterwards.
void Session::send_packet(std::uint16_t code, std::uint16_t reply, codec::ByteView data) {
    transport_->send(codec::encode_packet(code, session_id_, reply, data),
                     net::deadline_after(options_.timeout_seconds));
}

codec::Packet Session::request(std::uint16_t command, codec::ByteView data, const std::string& operation,
                               std::initializer_list<std::uint16_t> allowed) {
    std::uint16_t reply = next_reply_number();
    send_packet(command, reply, data);
    codec::Packet answer = wait_answer(reply, command, operation);
    check_code(answer, command, operation, allowed);
    return answer;
}

codec::Packet Session::wait_answer(std::uint16_t reply, std::uint16_t command, const std::string& operation) {
    // Otherwise a stray from an earlier wait would be blamed for this one's missing answer.
    mismatched_reply_.reset();
    std::optional<codec::Packet> answer = next_answer(reply, net::deadline_after(options_.timeout_seconds));
    if (answer) return std::move(*answer);
    const std::string limit = base::seconds_text(options_.timeout_seconds);
    if (mismatched_reply_) {
        throw ProtocolError("reply id " + codec::hex16(*mismatched_reply_) + " does not match request " +
                            codec::hex16(reply) + "; no matching answer to " + operation + " (command " +
                            std::to_string(command) + ") within " + limit + " s");
    }
    std::string partial;
    if (std::size_t bytes = transport_->partial_bytes()) {
        partial =
            "; a frame was still arriving (" + std::to_string(bytes) + " bytes) and did not arrive whole";
    }
    throw TimeoutError("no answer to " + operation + " (command " + std::to_string(command) + ") within " +
                       limit + " s" + partial);
}

// One deadline covers the whole loop, so events and strays do not extend the wait.
std::optional<codec::Packet> Session::next_answer(std::uint16_t reply, net::Deadline deadline) {
    for (;;) {
        std::optional<codec::Packet> packet = transport_->receive(deadline);
        if (!packet) return std::nullopt;
        last_packet_ = net::Clock::now();
        // Tested before the reply number, so an event carrying the awaited number is not taken for
        // the answer, for instance while open() waits on 0.
        if (packet->code == wire::cmd_reg_event) {
            handle_event(*packet);
        } else if (packet->reply == reply) {
            // By reply number only, never by session id: real terminals put
            // other values into the session field of some answers (docs/protocol.md §3.3).
            return packet;
        } else {
            discard(*packet, reply);
        }
    }
}

// The answer to a keepalive is expected to turn up during another wait, so it is dropped silently,
// once. For other strays the latest number replaces the earlier one and ends up in wait_answer()'s
// error.
void Session::discard(const codec::Packet& packet, std::uint16_t awaited) {
    if (keepalive_reply_ && packet.reply == *keepalive_reply_) {
        keepalive_reply_.reset();
        return;
    }
    // Late answers to earlier requests happen; it only matters if the awaited one never comes.
    mismatched_reply_ = packet.reply;
    note("discarded a packet with code " + std::to_string(packet.code) + " and reply id " +
         codec::hex16(packet.reply) + " while waiting for " + codec::hex16(awaited));
}

void Session::check_code(const codec::Packet& answer, std::uint16_t command, const std::string& operation,
                         std::initializer_list<std::uint16_t> allowed) const {
    // The allowed codes come first, so a caller can accept a code that would otherwise throw
    // below.
    for (std::uint16_t code : allowed) {
        if (answer.code == code) return;
    }
    switch (answer.code) {
        case wire::ack_error:
            throw RefusedError("terminal refused " + operation);
        case wire::ack_unauth:
            throw RefusedError("terminal says " + operation + " is not authorised");
        case wire::ack_unknown:
        case wire::ack_error_cmd:
            throw UnsupportedError("terminal does not support command " + std::to_string(command));
        default: {
            // Allowed codes 5 and 7 would read "5 or 7". Even ack_ok lands here when the caller
            // did not list it.
            std::string expected;
            for (std::uint16_t code : allowed)
                expected += (expected.empty() ? "" : " or ") + std::to_string(code);
            throw ProtocolError("expected reply code " + expected + " to " + operation + ", got " +
                                std::to_string(answer.code));
        }
    }
}

}  // namespace zk
