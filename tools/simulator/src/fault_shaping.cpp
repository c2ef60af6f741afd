/*
 * Turns one request into the payloads to send back, bent by the fault that is due. shape_answer
 * asks the fault plan first, then gets packets from the terminal, then edits that list and encodes
 * it last, so changed reply numbers or data still get a matching checksum. Faults that need the
 * socket leave the packets alone and travel to the sender in Outcome.
 */
#include "fault_shaping.hpp"

#include <algorithm>

#include "zk/wire_constants.hpp"

namespace zksim {
namespace w = zk::wire;
namespace {

// Endless data packets come no faster than this, so a peer that is gone
// costs little until it is noticed.
constexpr double min_repeat_gap_seconds = 0.001;

// empty_data and tiny_data: reshape an answer that announces data.
void starve_data(std::vector<Packet>& packets, const Fault& fault, Outcome& out) {
    auto announce = std::find_if(packets.begin(), packets.end(),
                                 [](const Packet& p) { return p.code == w::cmd_prepare_data; });
    // An answer that announces no data stays whole, and its packet_gap stays 0.
    if (announce == packets.end()) return;
    out.packet_gap = fault.delay_seconds;
    if (fault.kind == FaultKind::empty_data) {
        auto data =
            std::find_if(announce, packets.end(), [](const Packet& p) { return p.code == w::cmd_data; });
        // The repeated packet copies the session field of the data it replaces, which need not be
        // the session id (see DataSessionField). The announcement's field serves when no data
        // packet follows.
        std::uint16_t session = data != packets.end() ? data->session : announce->session;
        out.repeat = encode_payload(Packet{w::cmd_data, session, announce->reply, {}});
        out.packet_gap = std::max(fault.delay_seconds, min_repeat_gap_seconds);
        // Only the announcement and what precedes it stay. This must come after the session is
        // read, as `data` points into the part removed.
        packets.erase(announce + 1, packets.end());
        return;
    }
    std::vector<Packet> pieces;
    for (Packet& p : packets) {
        if (p.code != w::cmd_data) {
            pieces.push_back(std::move(p));
            continue;
        }
        // Five data bytes become five packets of one byte each, with the same session and reply
        // number; a data packet without bytes disappears.
        for (std::uint8_t b : p.data) pieces.push_back(Packet{w::cmd_data, p.session, p.reply, {b}});
    }
    packets = std::move(pieces);
}

}  // namespace

Outcome shape_answer(Terminal& terminal, FaultPlan& faults, LinkState& link, const Packet& request) {
    Outcome out;
    out.fault = faults.decide(request.code);
    terminal.note_packet(request.code);  // after the decision, so a counted packet has met its fault
    const FaultKind kind = out.fault.kind;
    // Acknowledgements from the client are not requests, so the two error faults send nothing back
    // for them.
    const bool is_answer = request.code >= w::ack_ok && request.code <= w::ack_unauth;
    std::vector<Packet> packets;
    switch (kind) {
        case FaultKind::drop_after:
            out.close_after = true;
            return out;
        case FaultKind::never_reply:
        case FaultKind::silent:
            return out;
        case FaultKind::error_reply:
            if (!is_answer) packets.push_back(terminal.refusal(link, request));
            break;
        case FaultKind::unknown_reply:
            if (!is_answer) packets.push_back(terminal.unknown_command(link, request));
            break;
        default: {
            // The command is carried out here even if its answer is spoiled below, so a delete can
            // take effect although the client gets a bad checksum. The cases above do not call
            // handle().
            Answer a = terminal.handle(link, request);
            packets = std::move(a.packets);
            out.close_after = a.close_after;
        }
    }
    if (packets.empty()) return out;
    // Taken before anything is put in front, so it is the code of the real answer and not of a
    // stale acknowledgement or an event.
    out.answer_code = packets.front().code;
    if (kind == FaultKind::wrong_reply_id) {
        for (Packet& p : packets) p.reply = static_cast<std::uint16_t>(p.reply + 1);
    }
    if (kind == FaultKind::stale_ack_before_exit && request.code == w::cmd_exit) {
        // The cast wraps: request number 0 gives 65535.
        packets.insert(packets.begin(),
                       Packet{w::ack_ok, link.session, static_cast<std::uint16_t>(request.reply - 1), {}});
    }
    if (kind == FaultKind::event_before_answer) {
        packets.insert(packets.begin(), terminal.event_packet(terminal.sample_punch()));
    }
    if (kind == FaultKind::empty_data || kind == FaultKind::tiny_data) {
        starve_data(packets, out.fault, out);
    }
    for (const Packet& p : packets) {
        Bytes payload = encode_payload(p);
        // Byte 3 is the high byte of the checksum field; it is changed after encoding, which would
        // otherwise compute it afresh.
        if (kind == FaultKind::bad_checksum) payload[3] ^= 0xFF;  // far from either fold variant
        out.payloads.push_back(std::move(payload));
    }
    return out;
}

}  // namespace zksim
