// What a reader of 8-byte attendance logs keeps from one read to the next,
// so that a punch is named by the person who held its slot when it was made.
#pragma once

#include <memory>

namespace zk {

class Session;  // internal

// An 8-byte record carries only the user slot, and a slot changes hands
// (a roster run writes a new person into a freed slot): named through the
// user list of the read alone, the old holder's punches still in the log
// would go to the new one. Given to Connection::read_attendance pass after
// pass for one terminal, this keeps the last read's slot map and how far
// each slot's punches went under its holder, and the reads name older
// punches by the holder of their time. Bounded: a few holders per slot.
class SlotHistory {
public:
    struct State;  // internal

    SlotHistory();
    ~SlotHistory();
    SlotHistory(SlotHistory&&) noexcept;
    SlotHistory& operator=(SlotHistory&&) noexcept;

private:
    friend class Session;
    std::unique_ptr<State> state_;
};

}  // namespace zk
