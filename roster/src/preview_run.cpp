/*
 * Shows what a run would do by building the plan with the same functions as the run, and prints it
 * where the run would carry it out. A roster that does not fit the terminal therefore stops the
 * preview with the same error. A finished preview returns from inside the try block; a stop or a
 * failure goes on to the end, where the connection, if there is one, is closed.
 */
#include <optional>
#include <vector>

#include "mirror_plan.hpp"
#include "roster/mirror_run.hpp"
#include "run_lines.hpp"

namespace roster {

namespace {

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Refused entries are in neither counter, so they are what remains: 10 writes with 6 rewrites and
// 3 insertions leave 1 that would fail.
std::string summary(const MirrorPlan& plan) {
    std::size_t updates = 0;
    std::size_t inserts = 0;
    for (const PlannedWrite& write : plan.writes) {
        if (!write.refusal.empty()) continue;
        ++(write.existing != nullptr ? updates : inserts);
    }
    const std::size_t refused = plan.writes.size() - updates - inserts;
    return std::string(lines::sign_preview) + " Preview: a run would make " +
           counted(plan.deletions.size(), "deletion", "deletions") + ", " +
           counted(updates, "rewrite", "rewrites") + " and " + counted(inserts, "insertion", "insertions") +
           (refused > 0 ? " and fail for " + counted(refused, "entry", "entries") : "") +
           "; nothing was changed";
}

}  // namespace

RunOutcome preview_run(const RunTarget& target, const RosterSource& download, std::ostream& out,
                       const InterruptCheck& interrupted) {
    using lines::print;
    // Not derived from std::exception, so the handler for errors cannot take a requested stop for
    // a failure.
    struct Stopped {};
    print(out, std::string(lines::sign_preview) +
                   " Preview: the terminal stays enabled and nothing on it is changed");
    // Declared outside the try block so that the code after the handlers can still close it. It
    // stays empty when connecting failed.
    std::optional<zk::Connection> connection;
    RunOutcome outcome = RunOutcome::failed;
    try {
        connection.emplace(target.client.connect());
        print(out, lines::connected(target.shown_address).str());
        const Roster roster = download();
        if (interrupted && interrupted()) throw Stopped{};
        const std::vector<zk::TerminalUser> machine_users = connection->read_users();
        MirrorPlan plan = plan_mirror(machine_users, roster);
        find_refusals(plan, *connection);
        // Comes before the first planned line is printed, so a roster that is too large gives an
        // error and no partial list.
        check_capacity(plan, machine_users.size(), connection->read_counts());
        if (const auto warning =
                lines::large_deletion(plan.deletions.size(), machine_users.size(), roster.entries.empty()))
            print(out, warning->preview());
        for (const zk::TerminalUser* user : plan.deletions) print(out, lines::deleted(*user).preview());
        for (const PlannedWrite& write : plan.writes) {
            const bool update = write.existing != nullptr;
            // The refusal is tested first, because a refused entry would fail in a run whether it
            // is a rewrite or an insertion.
            const auto line = !write.refusal.empty()
                                  ? lines::write_failed(update, *write.entry, write.refusal)
                              : update ? lines::updated(*write.entry)
                                       : lines::inserted(*write.entry);
            print(out, line.preview());
        }
        // Closed before the summary is printed: if closing throws, the preview ends with an error
        // line and returns failed.
        connection->close();
        print(out, summary(plan));
        return RunOutcome::completed;
    } catch (const Stopped&) {
        print(out,
              std::string(lines::sign_failed) + " Interrupted: the preview stopped; nothing was changed");
        outcome = RunOutcome::interrupted;
    } catch (const std::exception& e) {
        print(out, lines::error(e.what()).str());
    }
    if (connection) {
        try {
            connection->close();
        } catch (...) {
            // Nothing was changed; a failed goodbye leaves nothing to restore.
        }
    }
    return outcome;
}

}  // namespace roster
