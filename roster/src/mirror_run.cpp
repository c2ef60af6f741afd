#include "roster/mirror_run.hpp"

#include <optional>
#include <vector>

#include "mirror_plan.hpp"
#include "run_lines.hpp"

namespace roster {

namespace {

using lines::print;

struct OpenConnection {
    zk::Connection connection;
    bool close_attempted = false;
    bool enabled = false;  // the terminal acknowledged an enable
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

// Deletes the users the plan names. A failure ends the run: the deletions
// before it stay done.
void delete_pass(zk::Connection& connection, const MirrorPlan& plan, std::ostream& out, Progress& progress,
                 const Checkpoint& checkpoint) {
    for (const zk::TerminalUser* user : plan.deletions) {
        checkpoint();
        if (!user->uid) {
            throw zk::ProtocolError("terminal user " + user->user_id + " was read without a slot number");
        }
        connection.delete_user(*user->uid);
        ++progress.deleted;
        print(out, lines::deleted(*user).str());
    }
}

// Rewrites or creates every roster person. A failed write is reported and
// the pass goes on with the next person.
void write_pass(zk::Connection& connection, const MirrorPlan& plan, std::ostream& out, Progress& progress,
                const Checkpoint& checkpoint) {
    for (const PlannedWrite& write : plan.writes) {
        checkpoint();
        const bool update = write.existing != nullptr;
        std::string failure = write.refusal;  // refused by the client: nothing is sent
        if (failure.empty()) {
            try {
                connection.write_user(user_to_write(write));
                ++(update ? progress.updated : progress.inserted);
                print(out, (update ? lines::updated(*write.entry) : lines::inserted(*write.entry)).str());
                continue;
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        ++progress.failed;
        print(out, lines::write_failed(update, *write.entry, failure).str());
    }
}

// Enables the terminal and closes the connection, ignoring failures: the
// run has already reported the failure that brought it here. When the
// connection itself broke (not a refusal by the terminal), the terminal is
// enabled over a fresh connection, so that it is not left locked. Returns
// whether an enable was acknowledged, here or before.
bool restore(OpenConnection& open, const zk::Client& client) noexcept {
    if (open.close_attempted) return open.enabled;  // the socket is gone; nothing more can be sent
    bool& enabled = open.enabled;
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
    std::string line = std::string(lines::sign_failed) + " Interrupted " + progress.stage + ": ";
    if (progress.changed_anything()) {
        line += std::to_string(progress.deleted) + " deleted, " + std::to_string(progress.updated) +
                " updated, " + std::to_string(progress.inserted) + " inserted, " +
                std::to_string(progress.failed) + " failed so far (run the tool again to finish)";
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
        print(out, lines::connected(target.shown_address).str());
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
        MirrorPlan plan = plan_mirror(machine_users, roster);
        find_refusals(plan, connection);
        check_capacity(plan, machine_users.size(), connection.read_counts());

        const auto warning =
            lines::large_deletion(plan.deletions.size(), machine_users.size(), roster.entries.empty());
        if (warning) print(out, warning->str());
        progress.stage = "during the delete pass";
        delete_pass(connection, plan, out, progress, checkpoint);
        progress.stage = "during the write pass";
        write_pass(connection, plan, out, progress, checkpoint);
        checkpoint();

        connection.enable();
        open->enabled = true;
        open->close_attempted = true;
        connection.close();
        print(out,
              std::string(lines::sign_completed) + " Sync completed (delete old + add/update all users)");
        print(out,
              lines::totals(progress.deleted, progress.updated, progress.inserted, progress.failed).str());
        if (warning) print(out, lines::large_deletion_done(progress.deleted, roster.entries.empty()).str());
        return progress.failed > 0 ? RunOutcome::completed_with_failures : RunOutcome::completed;
    } catch (const Interrupted&) {
        const bool enabled = open && restore(*open, target.client);
        print(out, interrupted_line(progress, enabled));
        if (!enabled) print(out, lines::may_still_be_disabled().str());
        return RunOutcome::interrupted;
    } catch (const std::exception& e) {
        print(out, lines::error(e.what()).str());
    } catch (...) {
        print(out, lines::error("unexpected failure of unknown kind").str());
    }
    // Without a connection the terminal was never disabled.
    if (!open) return RunOutcome::failed;
    const bool enabled = restore(*open, target.client);
    if (!progress.changed_anything()) print(out, lines::nothing_changed().str());
    if (!enabled) print(out, lines::may_still_be_disabled().str());
    return RunOutcome::failed;
}

}  // namespace roster
