// The one place that decides, per received packet, which fault applies.
#pragma once

#include <cstdint>
#include <mutex>

#include "zksim/simulator.hpp"

namespace zksim {

class FaultPlan {
public:
    void set(const Fault& fault);
    void clear();
    // Counts the packet if it matches the fault and returns the fault when it
    // is due for this packet; otherwise a fault of kind none.
    Fault decide(std::uint16_t code);
    FaultKind kind() const;

private:
    mutable std::mutex mutex_;
    Fault fault_;
    int matched_ = 0;
};

}  // namespace zksim
