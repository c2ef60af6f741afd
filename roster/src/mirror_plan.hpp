// What a run does to the terminal's users, decided before any change: the
// run carries it out, the preview only prints it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "roster/roster_download.hpp"
#include "zk/client.hpp"
#include "zk/types.hpp"

namespace roster {

struct PlannedWrite {
    const RosterEntry* entry;
    const zk::TerminalUser* existing;  // rewritten in its slot; nullptr: inserted in a free slot
    std::string refusal = {};          // why the terminal client refuses it; empty: it is sent
};

struct MirrorPlan {
    std::vector<const zk::TerminalUser*> deletions;  // in the terminal's order
    std::vector<PlannedWrite> writes;                // in the roster's order, duplicates kept
};

// Points into both arguments, which must outlive the plan. Terminal users
// whose user_id is no roster badge are deleted; every roster entry is
// rewritten onto the last terminal user read with its badge, or inserted.
MirrorPlan plan_mirror(const std::vector<zk::TerminalUser>& machine_users, const Roster& roster);

// The user a planned write sends: names and cards from the roster, privilege
// and password kept from the terminal, the group cleared.
zk::TerminalUser user_to_write(const PlannedWrite& write);

// Asks the terminal client, before anything is sent, which writes it would
// refuse (a badge that is no enrolment number the terminal can keep, a
// control byte in a name, a card that is no number), and notes why, with
// what to correct in the roster. Such an entry is reported and skipped; its
// badge still keeps a terminal user of that user_id from being deleted.
void find_refusals(MirrorPlan& plan, const zk::Connection& connection);

// The users on the terminal once the plan is carried out: those it keeps
// and one per insertion the client does not refuse (deletions come first).
std::size_t users_after(const MirrorPlan& plan, std::size_t machine_users);

// Throws RosterError when the terminal states a capacity below
// users_after(): every insertion past it would fail. A capacity the
// terminal does not state, or states as 0, checks nothing.
void check_capacity(const MirrorPlan& plan, std::size_t machine_users, const zk::StorageCounts& counts);

}  // namespace roster
