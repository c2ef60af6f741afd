// A batch's uploads on the pool: bounded at once, bounded in time, and
// counted as the acknowledgement needs them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "syncsvc/push/batch.hpp"

namespace {

using namespace syncsvc::push;
using namespace std::chrono_literals;

// Punch i gets PIN 1000 + i and line i + 1. An upload function can work out i from the PIN, and a
// reported line number leads back to the same punch. The seconds wrap at 60 to keep the time valid
// for larger batches.
std::vector<PushedPunch> punches(std::size_t n) {
    std::vector<PushedPunch> out;
    for (std::size_t i = 0; i < n; ++i) {
        PushedPunch p;
        p.line = i + 1;
        p.record.user_id = std::to_string(1000 + i);
        p.record.timestamp = zk::DateTime{2026, 3, 4, 12, 0, static_cast<int>(i % 60)};
        out.push_back(p);
    }
    return out;
}

// Runs a batch and waits for its report.
struct BatchRun {
    // Guards result and not_forwarded, which the batch's callbacks write while the test thread
    // waits. The callbacks hold a pointer to this object, so it has to live until the report has
    // come.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<syncsvc::PushBatch> result;
    std::vector<std::size_t> not_forwarded;

    syncsvc::PushBatch wait() {
        std::unique_lock<std::mutex> lock(mutex);
        // When no report comes within 30 s the expectation fails and an empty batch is returned,
        // so the test goes on to its other checks and doesn't hang.
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return result.has_value(); }));
        return result.value_or(syncsvc::PushBatch{});
    }
    // Starts the batch and returns; wait collects the report. The 2 handed to run_batch is the
    // number of unreadable lines, which should come back unchanged. The default limit of 60 s is
    // longer than the 30 s of wait, so it plays no part unless a test sets its own.
    void start(UploadPool& pool, std::size_t n, PunchUpload upload, std::size_t at_once,
               std::chrono::steady_clock::duration limit = 60s) {
        run_batch(
            pool, punches(n), 2, std::move(upload),
            [this](std::size_t line, const std::string&) {
                std::lock_guard<std::mutex> lock(mutex);
                not_forwarded.push_back(line);
            },
            at_once, limit,
            [this](syncsvc::PushBatch b) {
                std::lock_guard<std::mutex> lock(mutex);
                result = b;
                // Notifying with the lock held keeps wait from returning, and this object from
                // going away, before notify_all is done.
                changed.notify_all();
            });
    }
};

TEST(PushBatchRun, UploadsAtMostSoManyAtOnceAndCountsOutcomes) {
    // The pool is larger than the 3 uploads allowed at once, so it is the batch's own bound that
    // is measured.
    UploadPool pool(8);
    std::atomic<int> running{0}, most{0};
    BatchRun run;
    run.start(
        pool, 40,
        [&](const zk::AttendanceRecord& r) -> std::optional<syncsvc::UploadResult> {
            const int now = ++running;
            // Raises most to now unless it is already as high. A failed exchange loads the current
            // value into seen, and the loop then compares again.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Keeps each upload running long enough for others to overlap with it.
            std::this_thread::sleep_for(5ms);
            --running;
            const int n = std::stoi(*r.user_id) - 1000;
            if (n == 7) throw std::invalid_argument("no time text");
            if (n % 10 == 3) return syncsvc::UploadResult{503, "", "", ""};
            if (n % 10 == 4) return syncsvc::UploadResult{422, "", "", ""};
            return syncsvc::UploadResult{200, "", "", ""};
        },
        3);
    const syncsvc::PushBatch b = run.wait();
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 2);  // several at once indeed
    EXPECT_EQ(b.records, 40u);
    EXPECT_EQ(b.failed, 4u);     // the four 503s
    // 31 answered with 200, 4 with 422 (punches 4, 14, 24 and 34) and the one that threw: 31 + 4 +
    // 1 = 36. The 503s are punches 3, 13, 23 and 33.
    EXPECT_EQ(b.uploaded, 36u);  // 2xx, the 422s and the one that threw
    EXPECT_EQ(b.unreadable, 2u);
    EXPECT_EQ(run.not_forwarded, std::vector<std::size_t>{8});
}

// With one upload at a time, 60 ms each, and a limit of 100 ms, starts fall at about 0 and 60 ms
// and the next would be too late. That makes about 2 uploaded and 8 failed; the range from 1 to 3
// leaves room for a slow machine.
TEST(PushBatchRun, PunchesNotStartedInTimeCountAsFailed) {
    UploadPool pool(2);
    BatchRun run;
    run.start(
        pool, 10,
        [](const zk::AttendanceRecord&) -> std::optional<syncsvc::UploadResult> {
            std::this_thread::sleep_for(60ms);
            return syncsvc::UploadResult{200, "", "", ""};
        },
        1, 100ms);
    const syncsvc::PushBatch b = run.wait();
    EXPECT_EQ(b.records, 10u);
    EXPECT_GE(b.uploaded, 1u);
    EXPECT_LE(b.uploaded, 3u);
    EXPECT_EQ(b.uploaded + b.failed, 10u);
}

// The report has to come even when no upload runs, or whoever waits for it would wait for good:
// once for a batch without punches, once on a pool that was stopped before the batch started.
TEST(PushBatchRun, EmptyBatchAndStoppedPoolStillReport) {
    UploadPool pool(1);
    BatchRun empty;
    empty.start(
        pool, 0, [](const zk::AttendanceRecord&) { return std::optional<syncsvc::UploadResult>(); }, 4);
    EXPECT_EQ(empty.wait().records, 0u);

    pool.stop_by(std::chrono::steady_clock::now() + 1s);
    BatchRun stopped;
    stopped.start(
        pool, 5, [](const zk::AttendanceRecord&) { return std::optional<syncsvc::UploadResult>(); }, 4);
    const syncsvc::PushBatch b = stopped.wait();
    EXPECT_EQ(b.failed, 5u);  // never sent: not acknowledged
}

}  // namespace
