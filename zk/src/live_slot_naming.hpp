// Live events that carry only the user slot (the 10-byte form) get the
// enrolment number from the terminal's user list, so a live punch names the
// person as the stored record of the same punch does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
    // How long a list names slots. A slot changes hands without a trace in
    // the events (our own roster run writes a new person into a freed slot),
    // and the terminal offers no cheap sign of it: the free-sizes user count
    // stays the same when one person replaces another, and whether users
    // written over another connection raise an event is undocumented. So a
    // slot-only punch reads the list again once it is `max_seconds` old, and
    // sooner where reads are cheap: after `read_multiple` times what the
    // last read took, but not before `min_seconds`. Reading thousands of
    // users on a slow terminal takes seconds, which during a morning rush
    // must not become the terminal's main work: at most one part in
    // `read_multiple` of its time, or one read per `max_seconds` where reads
    // take longer still, while a small terminal is fresh within seconds.
    // Age counts from the start of a read, whether it worked or not, so a
    // name is at most `max_seconds` older than the punch's hand-out.
    struct Ageing {
        double min_seconds = 5.0;
        double read_multiple = 20.0;
        double max_seconds = 60.0;
    };
    // Reads the user list; throws TerminalError when it cannot.
    using ReadList = std::function<SlotNames()>;
    using Tell = std::function<void(const std::string&)>;  // a notice for the operator
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    LiveSlotNaming(Budget budget, Ageing ageing, Now now = std::chrono::steady_clock::now)
        : budget_(budget), ageing_(ageing), now_(std::move(now)) {}

    // Gives a record with a slot and no enrolment number the slot's number.
    // The list is read at the first such record (terminals that send the
    // number themselves never pay for a read) and again once it is too old.
    // A failed read or a slot the list lacks leaves the slot as the person,
    // and `tell` says so once; a slot that changed hands between two reads
    // is told once too.
    void name(AttendanceRecord& record, const ReadList& read, const Tell& tell);

private:
    // What a punch did about the list's age: nothing (young enough), a read, a failed one.
    enum class Refresh { not_due, read, failed };

    // The slot of a record that carries only its slot; nullopt for any other.
    static std::optional<std::uint16_t> slot_to_name(const AttendanceRecord& record);
    // Reads the list when there is none yet or it is too old.
    Refresh refresh_if_old(std::chrono::steady_clock::time_point now, const ReadList& read, const Tell& tell);
    // The holder of a slot the list lacks, from a read for it: once per
    // slot, within the budget, and only when this punch did not read already.
    std::optional<std::string> read_for_missing(std::uint16_t slot, std::chrono::steady_clock::time_point now,
                                                Refresh refresh, const ReadList& read, const Tell& tell);
    // Tells, once per slot, that the list lacks it.
    void tell_missing(std::uint16_t slot, const Tell& tell);
    // False when the list could not be read; names_ then keeps the last list.
    bool read_list(const ReadList& read, const Tell& tell);
    bool too_old(std::chrono::steady_clock::time_point now) const;
    static void tell_changes(const SlotNames& before, const SlotNames& now, const Tell& tell);
    bool take_reread(std::chrono::steady_clock::time_point now);

    Budget budget_;
    Ageing ageing_;
    Now now_;
    std::optional<SlotNames> names_;  // the last list read; nullopt until one was read
    std::optional<std::chrono::steady_clock::time_point> read_started_;  // of the last attempt
    double read_seconds_ = 0;                                            // what it took
    bool failure_told_ = false;
    double rereads_left_ = 0;
    std::optional<std::chrono::steady_clock::time_point> budget_counted_;
    SlotSet reread_for_;  // the list was read again for these
    SlotSet told_of_;     // the operator heard these are missing
};

}  // namespace zk
