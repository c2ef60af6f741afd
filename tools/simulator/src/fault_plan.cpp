/*
 * Keeps the current fault and its packet count under one mutex, so callers on different threads
 * share a single count, which set() restarts.
 */
#include "fault_plan.hpp"

namespace zksim {

void FaultPlan::set(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    matched_ = 0;
}

void FaultPlan::clear() { set(Fault{}); }

Fault FaultPlan::decide(std::uint16_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_.kind == FaultKind::none || fault_.kind == FaultKind::refuse) return Fault{};
    if (fault_.command && *fault_.command != code) return Fault{};
    // With after_packets 2, the first two matches only raise the count; the third and later ones
    // get the fault.
    if (matched_ < fault_.after_packets) {
        ++matched_;
        return Fault{};
    }
    return fault_;
}

FaultKind FaultPlan::kind() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fault_.kind;
}

}  // namespace zksim
