#include "mirror_plan.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "zk/wire_constants.hpp"

namespace roster {

MirrorPlan plan_mirror(const std::vector<zk::TerminalUser>& machine_users, const Roster& roster) {
    MirrorPlan plan;
    // Exact text comparison: "007" and "7" are different people.
    const std::unordered_set<std::string> badges(roster.badgenumbers.begin(), roster.badgenumbers.end());
    // Of two users with the same user_id the later one read is rewritten.
    std::unordered_map<std::string, const zk::TerminalUser*> machine_user_map;
    machine_user_map.reserve(machine_users.size());
    for (const auto& user : machine_users) {
        machine_user_map[user.user_id] = &user;
        if (badges.count(user.user_id) == 0) plan.deletions.push_back(&user);
    }
    plan.writes.reserve(roster.entries.size());
    for (const auto& entry : roster.entries) {
        const auto found = machine_user_map.find(entry.badge);
        plan.writes.push_back({&entry, found != machine_user_map.end() ? found->second : nullptr});
    }
    return plan;
}

zk::TerminalUser user_to_write(const PlannedWrite& write) {
    zk::TerminalUser user;
    user.user_id = write.entry->badge;
    user.name = write.entry->name;
    user.card = write.entry->card;
    user.group_id = "";  // the default group: any other group is cleared
    if (write.existing != nullptr) {
        user.uid = write.existing->uid;
        user.privilege = write.existing->privilege;
        user.password = write.existing->password;
    } else {
        user.privilege = zk::wire::privilege_ordinary;
    }
    return user;
}

}  // namespace roster
