// The answer to one request as the fault due for it shapes it: which packets
// go out, changed how, and what the sender does around them. The socket
// loops (tcp_server.cpp, udp_server.cpp) only carry this out; the byte-level faults that need
// the socket itself (trickle, a cut frame, a wrong length) stay with them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fault_plan.hpp"
#include "frame.hpp"
#include "terminal.hpp"

namespace zksim {

// What to send for one request.
struct Outcome {
    std::vector<Bytes> payloads;  // header + data, one per packet
    Fault fault;
    bool close_after = false;
    double packet_gap = 0.0;                   // pause after each packet
    std::optional<Bytes> repeat;               // sent again and again after the payloads
    std::optional<std::uint16_t> answer_code;  // the first packet's, when anything answers
};

// Decides the fault for the request (counting it), lets the terminal answer
// unless the fault takes its place, and shapes the packets.
Outcome shape_answer(Terminal& terminal, FaultPlan& faults, LinkState& link, const Packet& request);

}  // namespace zksim
