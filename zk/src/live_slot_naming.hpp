// Live events that carry only the user slot (the 10-byte form) get the
// enrolment number from the terminal's user list, so a live punch names the
// person as the stored record of the same punch does.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "slot_names.hpp"
#include "zk/types.hpp"

namespace zk {

class LiveSlotNaming {
public:
    // Reads of the list for a slot it lacked (a person enrolled since): one
    // per slot and connection, at most `reads` at once, then one more every
    // `seconds_per_read`. A few people enrolled since are named at their
    // first punch; a flood of unknown slots (a damaged list, a terminal
    // sending garbage) cannot cause a read per event.
    struct Budget {
        int reads = 3;
        double seconds_per_read = 60.0;
    };
    // Reads the user list; throws TerminalError when it cannot.
    using ReadList = std::function<SlotNames()>;
    using Tell = std::function<void(const std::string&)>;  // a notice for the operator

    explicit LiveSlotNaming(Budget budget) : budget_(budget) {}

    // Gives a record with a slot and no enrolment number the slot's number.
    // The list is read at the first such record (terminals that send the
    // number themselves never pay for a read). A failed read or a slot the
    // list lacks leaves the slot as the person, and `tell` says so once.
    void name(AttendanceRecord& record, std::chrono::steady_clock::time_point now, const ReadList& read,
              const Tell& tell);

private:
    // False when the list could not be read; names_ then keeps the last list.
    bool read_list(const ReadList& read, const Tell& tell);
    bool take_reread(std::chrono::steady_clock::time_point now);
    // Sets of slots, sized on first use.
    static bool is_marked(const std::vector<bool>& slots, int uid);
    static void mark(std::vector<bool>& slots, int uid);

    Budget budget_;
    std::optional<SlotNames> names_;  // the last list read; nullopt until one was read
    bool read_tried_ = false;
    bool failure_told_ = false;
    double rereads_left_ = 0;
    std::optional<std::chrono::steady_clock::time_point> budget_counted_;
    std::vector<bool> reread_for_;  // by slot: the list was read again for it
    std::vector<bool> told_of_;     // by slot: the operator heard it is missing
};

}  // namespace zk
