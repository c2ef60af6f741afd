// What a run does to the terminal's users, decided before any change: the
// run carries it out, the preview only prints it.
#pragma once

#include <vector>

#include "roster/roster_download.hpp"
#include "zk/types.hpp"

namespace roster {

struct PlannedWrite {
    const RosterEntry* entry;
    const zk::TerminalUser* existing;  // rewritten in its slot; nullptr: inserted in a free slot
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

}  // namespace roster
