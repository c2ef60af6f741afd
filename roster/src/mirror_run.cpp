#include "roster/mirror_run.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zk/wire_constants.hpp"

namespace roster {

namespace {

void print(std::ostream& out, const std::string& line) {
    // Flushed per line: the operator watches a long run progress.
    out << line << std::endl;
}

struct OpenConnection {
    zk::Connection connection;
    bool close_attempted = false;
};

// What the run has changed so far, for the line that ends an interrupted run.
struct Progress {
    const char* stage = "before the terminal was disabled";
    int deleted = 0;
    int updated = 0;
    int inserted = 0;
    int failed = 0;

    bool changed_anything() const { return deleted + updated + inserted + failed > 0; }
};

// Thrown at a safe point once the operator has asked the run to stop.
struct Interrupted {};

class Checkpoint {
public:
    explicit Checkpoint(const InterruptCheck& interrupted) : interrupted_(interrupted) {}
    void operator()() const {
        if (interrupted_ && interrupted_()) throw Interrupted{};
    }

private:
    const InterruptCheck& interrupted_;
};

// Deletes every terminal user whose user_id is no badge of the roster. A
// failure ends the run: the deletions before it stay done.
void delete_pass(zk::Connection& connection, const std::vector<zk::TerminalUser>& machine_users,
                 const Roster& roster, std::ostream& out, Progress& progress, const Checkpoint& checkpoint) {
    const std::unordered_set<std::string> badges(roster.badgenumbers.begin(), roster.badgenumbers.end());
    for (const auto& user : machine_users) {
        if (badges.count(user.user_id) != 0) continue;
        checkpoint();
        if (!user.uid)
            throw zk::ProtocolError("terminal user " + user.user_id + " was read without a slot number");
        connection.delete_user(*user.uid);
        ++progress.deleted;
        print(out, u8"\U0001F5D1 Deleted old user: " + user.user_id + " - " + user.name);
    }
}

// Rewrites or creates every roster person. A failed write is reported and
// the pass goes on with the next person.
void write_pass(zk::Connection& connection,
                const std::unordered_map<std::string, const zk::TerminalUser*>& machine_user_map,
                const Roster& roster, std::ostream& out, Progress& progress, const Checkpoint& checkpoint) {
    for (const auto& entry : roster.entries) {
        checkpoint();
        const auto found = machine_user_map.find(entry.badge);
        zk::TerminalUser user;
        user.user_id = entry.badge;
        user.name = entry.name;
        user.card = entry.card;
        user.group_id = "";  // the default group: any other group is cleared
        if (found != machine_user_map.end()) {
            const zk::TerminalUser& existing = *found->second;
            user.uid = existing.uid;
            user.privilege = existing.privilege;
            user.password = existing.password;
            try {
                connection.write_user(user);
                ++progress.updated;
                print(out, u8"\U0001F504 Updated: " + entry.badge + " - " + entry.name);
            } catch (const std::exception& e) {
                ++progress.failed;
                print(out, u8"\u274C Update failed for " + entry.badge + ": " + e.what());
            }
        } else {
            user.privilege = zk::wire::privilege_ordinary;
            try {
                connection.write_user(user);
                ++progress.inserted;
                print(out, u8"\u2795 Inserted: " + entry.badge + " - " + entry.name);
            } catch (const std::exception& e) {
                ++progress.failed;
                print(out, u8"\u274C Insert failed for " + entry.badge + ": " + e.what());
            }
        }
    }
}

// Enables the terminal and closes the connection, ignoring failures: the
// run has already reported the failure that brought it here. When the
// connection itself broke (not a refusal by the terminal), the terminal is
// enabled over a fresh connection, so that it is not left locked. Returns
// whether an enable was acknowledged.
bool restore(OpenConnection& open, const zk::Client& client) noexcept {
    if (open.close_attempted) return false;  // the socket is gone; nothing more can be sent
    bool enabled = false;
    bool connection_broke = false;
    try {
        // Refreshed on its own first, so that a model refusing the refresh
        // does not make a successful enable look failed.
        if (open.connection.refresh_pending()) {
            try {
                open.connection.refresh();
            } catch (const zk::RefusedError&) {
            } catch (const zk::UnsupportedError&) {
            }
        }
        open.connection.enable();
        enabled = true;
    } catch (const zk::TransportError&) {
        connection_broke = true;
    } catch (const zk::ProtocolError&) {
        connection_broke = true;
    } catch (...) {
    }
    open.close_attempted = true;
    try {
        open.connection.close();
    } catch (...) {
    }
    if (!connection_broke) return enabled;
    try {
        zk::Connection fresh = client.connect();
        fresh.enable();
        enabled = true;
        fresh.close();
    } catch (...) {
    }
    return enabled;
}

std::string interrupted_line(const Progress& progress, bool enabled) {
    std::string line = std::string(u8"\u274C Interrupted ") + progress.stage + ": ";
    if (progress.changed_anything()) {
        line += std::to_string(progress.deleted) + " deleted, " + std::to_string(progress.updated) +
                " updated, " + std::to_string(progress.inserted) + " inserted, " +
                std::to_string(progress.failed) + " failed so far";
    } else {
        line += "no user was changed";
    }
    line += enabled ? "; the terminal is enabled again"
                    : "; enabling the terminal failed, check that people can punch on it";
    return line;
}

}  // namespace

RunOutcome mirror_run(const RunTarget& target, const RosterSource& download, std::ostream& out,
                      const InterruptCheck& interrupted) {
    const Checkpoint checkpoint(interrupted);
    Progress progress;
    std::optional<OpenConnection> open;
    try {
        open.emplace(OpenConnection{target.client.connect()});
        print(out, u8"\u2705 Connected to ZKTeco device " + target.shown_address);
        zk::Connection& connection = open->connection;
        checkpoint();
        connection.disable();
        progress.stage = "before the roster was downloaded";
        // With the terminal disabled nobody sees the intermediate state, so one
        // refresh at the end (enable() does it) serves every change.
        connection.defer_refresh();
        checkpoint();

        const Roster roster = download();
        progress.stage = "before the terminal's users were read";
        checkpoint();

        const std::vector<zk::TerminalUser> machine_users = connection.read_users();
        // Of two users with the same user_id the later one read is rewritten.
        std::unordered_map<std::string, const zk::TerminalUser*> machine_user_map;
        machine_user_map.reserve(machine_users.size());
        for (const auto& user : machine_users) machine_user_map[user.user_id] = &user;

        progress.stage = "during the delete pass";
        delete_pass(connection, machine_users, roster, out, progress, checkpoint);
        progress.stage = "during the write pass";
        write_pass(connection, machine_user_map, roster, out, progress, checkpoint);
        checkpoint();

        connection.enable();
        open->close_attempted = true;
        connection.close();
        print(out, u8"\U0001F389 Sync completed (delete old + add/update all users)");
        return RunOutcome::completed;
    } catch (const Interrupted&) {
        const bool enabled = open && restore(*open, target.client);
        print(out, interrupted_line(progress, enabled));
        return RunOutcome::interrupted;
    } catch (const std::exception& e) {
        print(out, std::string(u8"\u274C Error: ") + e.what());
    } catch (...) {
        print(out, u8"\u274C Error: unexpected failure of unknown kind");
    }
    if (open) restore(*open, target.client);
    return RunOutcome::failed;
}

}  // namespace roster
