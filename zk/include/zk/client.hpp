// The terminal client: one Client per terminal, one Connection per session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zk/attendance_log.hpp"
#include "zk/errors.hpp"
#include "zk/slot_history.hpp"
#include "zk/types.hpp"

namespace zk {

class Session;  // internal

// An open session with a terminal. Move-only; destroying it closes the
// socket without the goodbye exchange (call close() for that).
class Connection {
public:
    explicit Connection(std::unique_ptr<Session> session);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // CMD_EXIT, then the socket is closed on every path. Throws when the
    // terminal does not say goodbye properly; the socket is closed anyway.
    void close();

    // Sends CMD_ENABLEDEVICE also when the pending refresh is refused; the
    // refusal is thrown after the terminal has been enabled.
    void enable();
    void disable();

    // Every record stored on the terminal, decoded as each is asked for
    // (the log holds the bytes). Notices of the read (odd records, slots the
    // user list lacks) are ready for take_notices() when it returns.
    AttendanceLog read_attendance();
    // The same, for a reader that comes back pass after pass: 8-byte records
    // are named by the holder of their slot at the time of the punch, as far
    // as `history` (kept by the caller for this terminal) knows it; a record
    // whose holder is unknown has neither enrolment number nor slot.
    AttendanceLog read_attendance(SlotHistory& history);
    // Every user stored on the terminal; refreshes this connection's user cache.
    std::vector<TerminalUser> read_users();
    // Overwrites slot user.uid, or creates the user in a free slot when uid is
    // absent. Takes effect (refresh) before returning. Returns the slot used.
    int write_user(const TerminalUser& user);
    // Throws the InvalidArgumentError write_user would throw for the user's
    // fields (an enrolment number that is not printable ASCII, a control byte
    // in the name, a card that is no number, ...) on this terminal's record
    // width, without sending anything. Takes the width of the last read_users.
    void check_user(const TerminalUser& user) const;
    // Removes the user in slot uid. Takes effect (refresh) before returning.
    void delete_user(int uid);

    // For bulk changes with the terminal disabled: from now on write_user and
    // delete_user skip their own refresh, halving the round trips. Pending
    // changes take effect at refresh(), and enable() and close() refresh
    // first when anything is pending, so no path leaves them unapplied.
    void defer_refresh();
    void refresh();
    // Deferred changes wait for a refresh. A refused refresh is not retried.
    bool refresh_pending() const;

    // Registers for attendance events. Afterwards next_live_record() waits up
    // to about a second: a record per punch, or nullopt when none arrived.
    // A punch that carries only the user slot gets the slot's enrolment number
    // from the terminal's user list (read at the first such punch, again for
    // a slot it lacks); a slot the list does not hold stays the person, with
    // a notice (take_notices). Throws when the connection fails or the
    // terminal stops answering.
    void start_live_capture();
    std::optional<AttendanceRecord> next_live_record();

    // Read-only facts for a site check. An option or counter the terminal
    // does not know is reported empty, never as a failure.
    TerminalIdentity read_identity();
    std::optional<std::string> read_option(const std::string& name);
    // The terminal's clock; nullopt when it holds no real date.
    std::optional<DateTime> read_time();
    StorageCounts read_counts();
    RecordWidths record_widths() const;

    // What the operator should hear of the last operations (a record that
    // could not be read as stored, a user slot the user list lacks): lines
    // without the terminal's name, oldest first. Cleared by the call.
    std::vector<std::string> take_notices();

private:
    std::unique_ptr<Session> session_;
};

// A TCP connection attempt to the terminal's port and nothing more, for a
// site check: what a "ping works but connect fails" report needs told apart.
enum class Reachability { reachable, refused, timed_out, unreachable };
Reachability probe_tcp(const ClientOptions& options);

class Client {
public:
    explicit Client(ClientOptions options);

    // Opens a session (reachability test first when enabled). Throws a
    // TerminalError subclass naming the terminal on failure.
    Connection connect() const;

    const ClientOptions& options() const { return options_; }

private:
    ClientOptions options_;
};

}  // namespace zk
