#include "syncsvc/push/batch.hpp"

#include <memory>
#include <mutex>

namespace syncsvc::push {
namespace {

// How many unreadable lines one log line names: enough to find them on the
// terminal, and a whole batch of garbage still gives one short line.
constexpr std::size_t unreadable_named = 10;

struct BatchState {
    std::mutex mutex;
    std::vector<PushedPunch> punches;
    std::size_t next = 0;   // the next punch to upload
    std::size_t lanes = 0;  // uploading lanes still running
    PushBatch counts;
    std::chrono::steady_clock::time_point start_by;
    PunchUpload upload;
    std::function<void(std::size_t, const std::string&)> not_forwarded;
    std::function<void(PushBatch)> done;

    // The next punch to upload, or nullptr; past the start limit the rest
    // count as failed.
    const PushedPunch* take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (next < punches.size() && std::chrono::steady_clock::now() > start_by) {
            counts.failed += punches.size() - next;
            next = punches.size();
        }
        return next < punches.size() ? &punches[next++] : nullptr;
    }
    void count(Settlement s) {
        std::lock_guard<std::mutex> lock(mutex);
        (s == Settlement::unsettled ? counts.failed : counts.uploaded) += 1;
    }
    // A lane ended (or never started); the last one reports the batch.
    void lane_ended() {
        std::function<void(PushBatch)> report;
        PushBatch result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (--lanes > 0) return;
            counts.failed += punches.size() - next;  // lanes that never ran
            next = punches.size();
            report = std::move(done);
            result = counts;
        }
        report(result);
    }
};

void run_lane(const std::shared_ptr<BatchState>& state) {
    while (const PushedPunch* punch = state->take()) {
        try {
            const std::optional<UploadResult> result = state->upload(punch->record);
            state->count(result ? settle(*result) : Settlement::refused);
        } catch (const std::exception& e) {
            state->not_forwarded(punch->line, e.what());
            state->count(Settlement::refused);
        }
    }
    state->lane_ended();
}

}  // namespace

Settlement settle(const UploadResult& result) {
    if (!result.status) return Settlement::unsettled;
    const long status = *result.status;
    if (status >= 200 && status < 300) return Settlement::taken;
    // Unauthorised, forbidden, timed out, too many requests: the key, the
    // account or the service's load may be set right, and then the same
    // upload works. Any other 4xx refuses this punch itself.
    const bool may_change = status == 401 || status == 403 || status == 408 || status == 429;
    if (status >= 400 && status < 500 && !may_change) return Settlement::refused;
    return Settlement::unsettled;
}

BatchAnswer decide(PushBatch& batch, std::size_t lines) {
    batch.acknowledged = batch.failed == 0;
    if (batch.acknowledged) {
        batch.reason.clear();
        return {200, "OK:" + std::to_string(lines)};
    }
    batch.reason = std::to_string(batch.failed) + " of " + std::to_string(batch.records) + " uploads failed";
    return {503, "ERROR: " + batch.reason};
}

std::vector<std::string> batch_lines(const std::string& ip, const PushBatch& batch,
                                     const std::vector<UnreadableLine>& unreadable) {
    std::vector<std::string> lines;
    const std::string prefix = "[" + ip + "] PUSH ";
    if (!unreadable.empty()) {
        std::string text =
            prefix + std::to_string(unreadable.size()) +
            (unreadable.size() == 1 ? " line is" : " lines are") +
            " no punch and will not be uploaded (counted as processed, so the terminal does not "
            "send them again):";
        for (std::size_t i = 0; i < unreadable.size() && i < unreadable_named; ++i)
            text +=
                (i ? "; line " : " line ") + std::to_string(unreadable[i].line) + ": " + unreadable[i].reason;
        if (unreadable.size() > unreadable_named)
            text += "; and " + std::to_string(unreadable.size() - unreadable_named) + " more";
        lines.push_back(text);
    }
    if (!batch.acknowledged) {
        lines.push_back(prefix + "batch of " + std::to_string(batch.records) + " records not acknowledged: " +
                        batch.reason + "; the terminal will send the batch again");
    }
    return lines;
}

void run_batch(UploadPool& pool, std::vector<PushedPunch> punches, std::size_t unreadable, PunchUpload upload,
               std::function<void(std::size_t, const std::string&)> not_forwarded, std::size_t at_once,
               std::chrono::steady_clock::duration start_limit, std::function<void(PushBatch)> done) {
    auto state = std::make_shared<BatchState>();
    state->counts.records = punches.size();
    state->counts.unreadable = unreadable;
    state->punches = std::move(punches);
    state->start_by = std::chrono::steady_clock::now() + start_limit;
    state->upload = std::move(upload);
    state->not_forwarded = std::move(not_forwarded);
    state->done = std::move(done);
    const std::size_t lanes = std::min(at_once, state->punches.size());
    if (lanes == 0) {
        state->done(state->counts);
        return;
    }
    state->lanes = lanes;
    for (std::size_t i = 0; i < lanes; ++i) {
        if (!pool.submit([state] { run_lane(state); })) state->lane_ended();
    }
}

}  // namespace syncsvc::push
