#include "zk/client.hpp"

#include "session.hpp"
#include "transport/socket_api.hpp"

namespace zk {

Connection::Connection(std::unique_ptr<Session> session) : session_(std::move(session)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

namespace {

Session& usable(const std::unique_ptr<Session>& session) {
    if (!session) throw TransportError("connection was moved from");
    return *session;
}

}  // namespace

void Connection::close() {
    Session& s = usable(session_);
    s.guarded([&] { s.close(); });
}
void Connection::enable() {
    Session& s = usable(session_);
    s.guarded([&] { s.enable(); });
}
void Connection::disable() {
    Session& s = usable(session_);
    s.guarded([&] { s.disable(); });
}
std::vector<AttendanceRecord> Connection::read_attendance() {
    Session& s = usable(session_);
    return s.guarded([&] { return s.read_attendance(); });
}
std::vector<TerminalUser> Connection::read_users() {
    Session& s = usable(session_);
    return s.guarded([&] { return s.read_users(); });
}
int Connection::write_user(const TerminalUser& user) {
    Session& s = usable(session_);
    return s.guarded([&] { return s.write_user(user); });
}
void Connection::delete_user(int uid) {
    Session& s = usable(session_);
    s.guarded([&] { s.delete_user(uid); });
}
void Connection::defer_refresh() { usable(session_).defer_refresh(); }
bool Connection::refresh_pending() const { return session_ && session_->refresh_pending(); }
void Connection::refresh() {
    Session& s = usable(session_);
    s.guarded([&] { s.refresh(); });
}
void Connection::start_live_capture() {
    Session& s = usable(session_);
    s.guarded([&] { s.start_live_capture(); });
}
std::optional<AttendanceRecord> Connection::next_live_record() {
    Session& s = usable(session_);
    return s.guarded([&] { return s.next_live_record(); });
}

TerminalIdentity Connection::read_identity() {
    Session& s = usable(session_);
    return s.guarded([&] { return s.read_identity(); });
}
std::optional<std::string> Connection::read_option(const std::string& name) {
    Session& s = usable(session_);
    return s.guarded([&] { return s.read_option(name); });
}
std::optional<DateTime> Connection::read_time() {
    Session& s = usable(session_);
    return s.guarded([&] { return s.read_time(); });
}
StorageCounts Connection::read_counts() {
    Session& s = usable(session_);
    return s.guarded([&] { return s.read_counts(); });
}
RecordWidths Connection::record_widths() const { return session_ ? session_->record_widths() : RecordWidths{}; }

Connection open_connection(const ClientOptions& options, const SessionTuning& tuning) {
    auto session = std::make_unique<Session>(options, tuning);
    Session& s = *session;
    s.guarded([&] { s.open(); });
    return Connection(std::move(session));
}

Reachability probe_tcp(const ClientOptions& options) {
    net::Socket socket;
    switch (net::connect_stream(options.address, options.port, net::deadline_after(options.timeout_seconds), socket)) {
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

Connection Client::connect() const { return open_connection(options_, SessionTuning{}); }

}  // namespace zk
