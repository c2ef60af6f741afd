#include "syncsvc/workers.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "common/allocator.hpp"
#include "common/https.hpp"
#include "common/time_text.hpp"
#include "syncsvc/forward.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/log.hpp"
#include "zk/client.hpp"

namespace syncsvc {
namespace {

constexpr auto empty_item_pause = std::chrono::milliseconds(100);

zk::Client make_client(const Settings& settings, const std::string& ip) {
    zk::ClientOptions options;
    options.address = ip;
    options.port = settings.device_port;
    options.timeout_seconds = terminal_time_limit_seconds;
    return zk::Client(options);
}

// Closing is best effort: the connection is going away either way.
void close_quietly(std::optional<zk::Connection>& connection) {
    if (!connection) return;
    try {
        connection->close();
    } catch (...) {
    }
    connection.reset();
}

// The terminal's clock against this PC's, for the health file. Read after
// the pass, so a terminal without the request costs the pass nothing.
void record_clock_offset(zk::Connection& connection, const std::string& ip) noexcept {
    try {
        const auto terminal_time = connection.read_time();
        if (terminal_time)
            health().clock_offset(ip, common::seconds_between(common::now_local(), *terminal_time));
    } catch (...) {
        // Not every model answers; the upload pass is what matters.
    }
}

// The model and serial for the site page, after the pass like the clock;
// true once they are read (they do not change, so once is enough).
bool record_identity(zk::Connection& connection, const std::string& ip) noexcept {
    try {
        const zk::TerminalIdentity identity = connection.read_identity();
        health().identity(ip, identity.model, identity.serial);
        return identity.model || identity.serial;
    } catch (...) {
        return false;  // not every model tells; the page shows what is known
    }
}

// "record of 1001 not forwarded: {e}"; the failure names the time.
std::string describe_unforwarded(const zk::AttendanceRecord& record, const std::exception& e) {
    const auto event = normalise(record);
    return "record of " + (event ? event->person : std::string("nobody")) + " not forwarded: " + e.what();
}

// What the client has to tell the operator about the last operations.
void log_notices(zk::Connection& connection, const std::string& prefix) {
    for (const auto& text : connection.take_notices()) log_message(prefix + text);
}

}  // namespace

int next_backoff(int backoff) { return std::min(max_backoff_seconds, backoff * 2); }

void device_listener(const Settings& settings, const StopFlag& stop, const std::string& ip) noexcept {
    try {
        const zk::Client client = make_client(settings, ip);
        int backoff = 1;
        while (!stop.is_set()) {
            std::optional<zk::Connection> connection;
            try {
                log_message("[" + ip + "] connecting...");
                health().listener_connecting(ip);
                connection.emplace(client.connect());
                connection->enable();
                log_message("[" + ip + "] connected. listening for live events...");
                health().listener_connected(ip);
                health().success(ip);
                backoff = 1;
                connection->start_live_capture();
                while (!stop.is_set()) {
                    const auto record = connection->next_live_record();
                    log_notices(*connection, "[" + ip + "] ");
                    if (stop.is_set()) break;
                    if (!record) {
                        std::this_thread::sleep_for(empty_item_pause);
                        continue;
                    }
                    // A punch that cannot be forwarded costs that punch, not the stream:
                    // reconnecting would lose nothing less and miss the punches meanwhile.
                    std::optional<UploadResult> upload;
                    try {
                        if (record->timestamp) {
                            health().live_punch(ip, common::format_time_text(*record->timestamp));
                            health().count_punch(ip, *record->timestamp);
                        }
                        upload = forward_record(settings, *record, ip, "LIVE");
                    } catch (const std::exception& e) {
                        log_message("[" + ip + "] device error: " + describe_unforwarded(*record, e));
                        continue;
                    }
                    if (upload) {
                        health().upload(ip, *upload);
                        common::release_thread_tls_state();  // the next punch may be hours away
                    }
                }
            } catch (const std::exception& e) {
                log_message("[" + ip + "] device error: " + e.what());
                health().failure(ip, std::string("listener: ") + e.what());
            }
            close_quietly(connection);
            if (stop.is_set()) return;
            health().listener_reconnecting(ip, backoff);
            log_message("[" + ip + "] reconnecting in " + std::to_string(backoff) + " seconds...");
            // This delay does not watch the stop flag, unlike the backfill
            // wait: a stop meanwhile is the supervisor's 5 s to give up on.
            std::this_thread::sleep_for(std::chrono::seconds(backoff));
            backoff = next_backoff(backoff);
        }
    } catch (const std::exception& e) {
        log_message("[" + ip + "] device error: " + e.what());
    } catch (...) {
    }
}

void old_data_sync(const Settings& settings, const StopFlag& stop, const std::string& ip) noexcept {
    try {
        const zk::Client client = make_client(settings, ip);
        // Across passes: who held each user slot when, so that the punches an
        // 8-byte log keeps of a slot's earlier holder stay theirs.
        zk::SlotHistory slot_history;
        bool identity_known = false;
        while (!stop.is_set()) {
            std::optional<zk::Connection> connection;
            try {
                log_message("[" + ip + "] OLD_SYNC connecting...");
                health().pass_started(ip);
                const auto pass_start = std::chrono::steady_clock::now();
                connection.emplace(client.connect());
                const auto records = connection->read_attendance(slot_history);
                health().log_read(ip);
                const long long now_hour = hour_number(common::now_local());
                PunchHours log_hours;
                log_message("[" + ip + "] OLD_SYNC found " + std::to_string(records.size()) + " records");
                log_notices(*connection, "[" + ip + "] OLD_SYNC ");
                std::size_t uploaded = 0;
                std::size_t failed = 0;
                std::size_t done = 0;
                for (const zk::AttendanceRecord record : records) {
                    // A long pass (thousands of records) shows how far it got.
                    health().pass_progress(ip, done++, records.size());
                    if (record.timestamp) log_hours.add(hour_number(*record.timestamp), now_hour);
                    // One record that cannot be forwarded must not cost the rest of
                    // the pass, pass after pass, for as long as it stays stored.
                    std::optional<UploadResult> upload;
                    try {
                        upload = forward_record(settings, record, ip, "OLD_SYNC");
                    } catch (const std::exception& e) {
                        log_message("[" + ip + "] OLD_SYNC error: " + describe_unforwarded(record, e));
                        ++failed;
                        continue;
                    }
                    if (!upload) continue;
                    ++(upload->accepted() ? uploaded : failed);
                    health().upload(ip, *upload);
                }
                health().pass_finished(ip, records.size(), uploaded, failed);
                health().log_punches(ip, log_hours);
                // A count that differs from the records read (a stale counter, or a
                // width the records decided against it) is said beside them.
                const std::string differs = zk::count_difference(records);
                log_message("[" + ip + "] OLD_SYNC pass: " + std::to_string(records.size()) + " records" +
                            (differs.empty() ? "" : " (" + differs + ")") + ", " + std::to_string(uploaded) +
                            " uploaded, " + std::to_string(failed) + " failed in " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::steady_clock::now() - pass_start)
                                               .count()) +
                            " s");
                health().success(ip);
                record_clock_offset(*connection, ip);
                if (!identity_known) identity_known = record_identity(*connection, ip);
            } catch (const std::exception& e) {
                log_message("[" + ip + "] OLD_SYNC error: " + e.what());
                health().pass_failed(ip, e.what());
                health().failure(ip, std::string("backfill: ") + e.what());
            }
            close_quietly(connection);
            // The pass's uploads are over: their memory need not wait with us.
            common::release_thread_tls_state();
            common::ask_to_release_free_memory();
            // 300 steps of a second; a stop ends the step under way at once.
            for (int i = 0; i < backfill_wait_seconds; ++i) {
                if (stop.wait_for(std::chrono::seconds(1))) break;
            }
        }
    } catch (const std::exception& e) {
        log_message("[" + ip + "] OLD_SYNC error: " + e.what());
    } catch (...) {
    }
}

}  // namespace syncsvc
