// One attendance batch a terminal pushed: its punches uploaded a few at a
// time, and the answer, which acknowledges the batch only when the service
// settled every punch of it. Nothing is kept on disk: the terminal's own
// log is the queue, and an unacknowledged batch comes again.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "syncsvc/forward.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/push/attlog.hpp"
#include "syncsvc/push/upload_pool.hpp"

namespace syncsvc::push {

// What an upload's outcome means for the batch.
enum class Settlement {
    taken,     // a 2xx
    refused,   // a 4xx that sending again cannot change: logged, and the batch goes on
    unsettled  // no answer, a 5xx, or 401, 403, 408, 429: may work when sent again
};
Settlement settle(const UploadResult& result);

// The answer to the terminal.
struct BatchAnswer {
    int status = 200;
    std::string body;  // "OK:<n>" or "ERROR: <reason>"
};
// `batch` with acknowledged and reason set from its counts, and the answer:
// OK:<lines processed> when no upload is unsettled, else 503 with the reason.
BatchAnswer decide(PushBatch& batch, std::size_t lines);

// The log lines of a batch's end: none for one acknowledged without
// unreadable lines; "[ip] PUSH batch ... not acknowledged: ..." and the
// unreadable lines with their numbers (once per batch) otherwise.
std::vector<std::string> batch_lines(const std::string& ip, const PushBatch& batch,
                                     const std::vector<UnreadableLine>& unreadable);

// Uploads of one batch at once: 128 punches through a service 50 ms away
// (three round trips each: connect, TLS, request) take about 1.2 s this
// way, against 19 s one after the other. Each upload still stands alone.
inline constexpr std::size_t batch_uploads_at_once = 16;
// Uploads start only within this time from the batch's arrival; the
// punches still waiting then count as failed, so the terminal gets its
// answer (at most one upload time limit later) before its own wait, which
// no document states, is likely to run out: HTTP clients commonly wait 60 s.
inline constexpr double batch_start_limit_seconds = 45.0;

// Uploads one punch: forward_record with the tag "PUSH" in the receiver.
using PunchUpload = std::function<std::optional<UploadResult>(const zk::AttendanceRecord&)>;

// Uploads `punches` on `pool`, at most `at_once` at a time, then calls
// `done` once, on a pool thread (or at once for a batch without punches),
// with the batch's counts (unreadable set from `unreadable`; acknowledged
// and reason left for decide()). A punch whose upload throws is reported
// through `not_forwarded` and counts as refused: it can never be sent.
void run_batch(UploadPool& pool, std::vector<PushedPunch> punches, std::size_t unreadable, PunchUpload upload,
               std::function<void(std::size_t line, const std::string& why)> not_forwarded,
               std::size_t at_once, std::chrono::steady_clock::duration start_limit,
               std::function<void(PushBatch)> done);

}  // namespace syncsvc::push
