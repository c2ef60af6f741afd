/*
 * Compares the terminal's users with the roster and turns the difference into deletions and
 * writes, changing nothing on the terminal. plan_mirror builds both lists, and find_refusals then
 * tests each write with the very user that user_to_write builds for sending. users_after and
 * check_capacity count from the result, so find_refusals has to run before them: until then no
 * write has a refusal and every insertion counts.
 */
#include "mirror_plan.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "zk/wire_constants.hpp"

namespace roster {

namespace {

// The roster member a refused field of the terminal user comes from.
const char* roster_member(const std::string& field) {
    // Gives the service's own member names, since the message tells the reader what to correct
    // there. For any other field it returns nullptr, and no such advice is added.
    if (field == "user_id") return "badgenumber";
    if (field == "name") return "name";
    if (field == "card") return "cardno";
    return nullptr;
}

}  // namespace

MirrorPlan plan_mirror(const std::vector<zk::TerminalUser>& machine_users, const Roster& roster) {
    MirrorPlan plan;
    // Exact text comparison: "007" and "7" are different people.
    std::unordered_set<std::string> badges;
    badges.reserve(roster.entries.size());
    for (const RosterEntry& entry : roster.entries) badges.insert(entry.badge);
    // Of two users with the same user_id the later one read is rewritten.
    std::unordered_map<std::string, const zk::TerminalUser*> machine_user_map;
    machine_user_map.reserve(machine_users.size());
    // Taken by reference because the plan keeps the addresses: a copy made for each turn would
    // leave dangling pointers. With terminal users 1, 2, 3 and roster badges 2, 4, users 1 and 3
    // are deleted, 2 is rewritten and 4 is inserted.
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
    // A rewrite carries over the slot, so that it lands on the same user, and the privilege, so
    // that an administrator stays one.
    if (write.existing != nullptr) {
        user.uid = write.existing->uid;
        user.privilege = write.existing->privilege;
        user.password = write.existing->password;
    } else {
        user.privilege = zk::wire::privilege_ordinary;
    }
    return user;
}

void find_refusals(MirrorPlan& plan, const zk::Connection& connection) {
    // Goes through all the writes, so one refused entry does not hide the next. Only
    // InvalidArgumentError counts as a refusal; any other exception reaches the caller.
    for (PlannedWrite& write : plan.writes) {
        try {
            connection.check_user(user_to_write(write));
        } catch (const zk::InvalidArgumentError& e) {
            write.refusal = e.what();
            if (const char* member = roster_member(e.field())) {
                write.refusal +=
                    std::string("; correct this person's ") + member + " in the roster on the service";
            }
        }
    }
}

std::size_t users_after(const MirrorPlan& plan, std::size_t machine_users) {
    std::size_t inserted = 0;
    for (const PlannedWrite& write : plan.writes) {
        if (write.existing == nullptr && write.refusal.empty()) ++inserted;
    }
    // The deletions are taken from these same users, so the subtraction cannot go below zero.
    // Rewrites leave the number as it is: 100 users, 10 deletions and 5 insertions give 95.
    return machine_users - plan.deletions.size() + inserted;
}

void check_capacity(const MirrorPlan& plan, std::size_t machine_users, const zk::StorageCounts& counts) {
    // 0 is no capacity a terminal has: a field this firmware leaves unset.
    if (!counts.user_capacity || *counts.user_capacity == 0) return;
    // Slots are 16-bit, whatever a terminal says it holds.
    const std::size_t capacity = std::min<std::size_t>(*counts.user_capacity, terminal_max_users);
    const std::size_t people = users_after(plan, machine_users);
    // Exactly full is still accepted. With a capacity of 3000 and 3010 people, the message asks to
    // take 10 off.
    if (people <= capacity) return;
    throw RosterError("the roster has " + std::to_string(people) + " people, the terminal holds at most " +
                      std::to_string(capacity) +
                      ": check that INSPATH names this terminal's roster, or take " +
                      std::to_string(people - capacity) +
                      " off the roster on the service (or use a terminal that holds more), then run the tool "
                      "again");
}

}  // namespace roster
