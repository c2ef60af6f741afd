/*
 * Forwards the public Connection and Client calls to the internal Session. Operations that may
 * talk to the terminal pass through call(), which rejects a moved-from connection and runs the
 * member function under Session::guarded. Opening follows the same rule: open_connection builds a
 * Session, opens it guarded and only then wraps it in a Connection. probe_tcp stands apart and
 * uses just a socket, without a session.
 */
#include "zk/client.hpp"

#include <utility>

#include "session.hpp"
#include "transport/socket_api.hpp"
#include "tuned_connection.hpp"

namespace zk {

Connection::Connection(std::unique_ptr<Session> session) : session_(std::move(session)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// Session type, which the header only declares.
Connection::~Connection() = default;

namespace {

Session& usable(const std::unique_ptr<Session>& session) {
    if (!session) throw TransportError("connection was moved from");
    return *session;
}

// Runs one operation of the session under Session::guarded.
template <typename Result, typename... Params, typename... Args>
Result call(const std::unique_ptr<Session>& session, Result (Session::*operation)(Params...),
            Args&&... args) {
    // Checked before guarded is entered, since there is no session to run it on after a move. The
    // parameter types of the operation and the arguments given are deduced separately, so an
    // argument may convert on the way, as an int or a reference does.
    Session& s = usable(session);
    return s.guarded([&]() -> Result { return (s.*operation)(std::forward<Args>(args)...); });
}

}  // namespace

void Connection::close() { call(session_, &Session::close); }
void Connection::enable() { call(session_, &Session::enable); }
void Connection::disable() { call(session_, &Session::disable); }
AttendanceLog Connection::read_attendance() {
    return call(session_, &Session::read_attendance, static_cast<SlotHistory*>(nullptr));
}
AttendanceLog Connection::read_attendance(SlotHistory& history) {
    return call(session_, &Session::read_attendance, &history);
}
std::vector<TerminalUser> Connection::read_users() { return call(session_, &Session::read_users); }
int Connection::write_user(const TerminalUser& user) { return call(session_, &Session::write_user, user); }
void Connection::check_user(const TerminalUser& user) const {
    Session& s = usable(session_);
    s.guarded([&] { s.check_user(user); });
}
void Connection::delete_user(int uid) { call(session_, &Session::delete_user, uid); }
// Runs outside guarded, but still throws on a moved-from connection.
void Connection::defer_refresh() { usable(session_).defer_refresh(); }
// This query and the two below that test session_ themselves answer with an empty value after a
// move instead of throwing.
bool Connection::refresh_pending() const { return session_ && session_->refresh_pending(); }
void Connection::refresh() { call(session_, &Session::refresh); }
void Connection::start_live_capture() { call(session_, &Session::start_live_capture); }
std::optional<AttendanceRecord> Connection::next_live_record() {
    return call(session_, &Session::next_live_record);
}

TerminalIdentity Connection::read_identity() { return call(session_, &Session::read_identity); }
std::optional<std::string> Connection::read_option(const std::string& name) {
    return call(session_, &Session::read_option, name);
}
std::optional<DateTime> Connection::read_time() { return call(session_, &Session::read_time); }
StorageCounts Connection::read_counts() { return call(session_, &Session::read_counts); }
RecordWidths Connection::record_widths() const {
    return session_ ? session_->record_widths() : RecordWidths{};
}

std::vector<std::string> Connection::take_notices() {
    return session_ ? session_->take_notices() : std::vector<std::string>{};
}

Connection open_connection(const ClientOptions& options, const SessionTuning& tuning) {
    auto session = std::make_unique<Session>(options, tuning);
    Session& s = *session;
    // If opening throws, the local unique_ptr destroys the session, so the caller never receives a
    // half-open Connection.
    s.guarded([&] { s.open(); });
    return Connection(std::move(session));
}

Reachability probe_tcp(const ClientOptions& options) {
    // Lives only for this call. The attempt is a stream connection whatever options.transport
    // says, bounded by the configured timeout.
    net::Socket socket;
    switch (net::connect_stream(options.address, options.port, net::deadline_after(options.timeout_seconds),
                                socket)) {
        case net::ConnectResult::connected:
            return Reachability::reachable;
        case net::ConnectResult::refused:
            return Reachability::refused;
        case net::ConnectResult::timed_out:
            return Reachability::timed_out;
        case net::ConnectResult::unreachable:
            break;
    }
    return Reachability::unreachable;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

// Each call makes a separate session; the Client itself holds nothing but its options.
Connection Client::connect() const { return open_connection(options_, SessionTuning{}); }

}  // namespace zk
