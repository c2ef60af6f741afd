// What each terminal's workers are doing, kept in memory by the workers and
// written to status.json by the supervisor, so a site's state can be seen
// without reading the log.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "syncsvc/forward.hpp"
#include "syncsvc/health_events.hpp"
#include "syncsvc/punch_hours.hpp"
#include "syncsvc/state_files.hpp"

namespace syncsvc {

inline constexpr double status_write_interval_seconds = 5.0;

// What became of one batch of attendance lines a terminal pushed.
struct PushBatch {
    std::size_t records = 0;     // lines read as punches
    std::size_t uploaded = 0;    // punches the service took or refused for good
    std::size_t failed = 0;      // punches whose upload may work when sent again
    std::size_t unreadable = 0;  // lines that are no punch (counted as processed)
    bool acknowledged = false;   // answered OK:<n>, so the terminal sends it no more
    std::string reason;          // why it was not acknowledged; empty when it was
};

// Thread-safe; every update takes one short lock and does no I/O.
class HealthBoard {
public:
    void add_terminal(const std::string& ip);
    void listener_connecting(const std::string& ip);
    void listener_connected(const std::string& ip);
    void listener_reconnecting(const std::string& ip, int delay_seconds);
    void live_punch(const std::string& ip, const std::string& time_text);
    // A pushed punch: the last punch only when it is later than the one
    // shown, as a batch may bring the terminal's older punches.
    void pushed_punch(const std::string& ip, const std::string& time_text);
    void pass_started(const std::string& ip);
    // Records of the pass under way forwarded so far, of `total`.
    void pass_progress(const std::string& ip, std::size_t done, std::size_t total);
    void pass_finished(const std::string& ip, std::size_t records, std::size_t uploaded, std::size_t failed);
    void pass_failed(const std::string& ip, const std::string& text);
    void upload(const std::string& ip, const UploadResult& result);
    // A connection or pass that failed, and one that worked again.
    void failure(const std::string& ip, const std::string& text);
    void success(const std::string& ip);
    void clock_offset(const std::string& ip, long long seconds);
    // What a polled terminal says it is; a value it does not tell is kept.
    void identity(const std::string& ip, const std::optional<std::string>& model,
                  const std::optional<std::string>& serial);

    // The page's chart of punches per hour. A pass read the terminal's
    // whole log at this moment (log_read), and these are that log's punches
    // (log_punches): they replace the counts, together with the live punches
    // counted since the read, so a punch the pass uploads again is not
    // counted twice. A live or pushed punch is counted at once.
    void log_read(const std::string& ip);
    void log_punches(const std::string& ip, const PunchHours& hours);
    void count_punch(const std::string& ip, const base::DateTime& time);
    void count_punches(const std::string& ip, const PunchHours& hours);
    // Each terminal's counts at `now_hour`, in the order of the snapshot.
    using HourCounts = std::array<std::uint32_t, punch_hours_shown>;
    std::vector<std::pair<std::string, HourCounts>> punch_counts(long long now_hour) const;

    // A terminal in PUSH_DEVICES, which is told to poll every
    // `poll_delay_seconds`; `polled`: it is in DEVICE_IP too, and keeps its
    // listener. One that only pushes has no listener.
    void add_push_terminal(const std::string& ip, bool polled, int poll_delay_seconds);
    // Any request of a pushing terminal: its serial number (SN), and its
    // firmware version when the request tells it.
    void push_request(const std::string& ip, const std::string& serial,
                      const std::optional<std::string>& firmware);
    void push_batch(const std::string& ip, const PushBatch& batch);

    // The run as a whole, "service" in the file: "running", "stopped", or
    // "start failed" with the reason, so a start that failed does not leave
    // the last run's file standing as if it were this one.
    void run_started();
    void run_stopped();
    void start_failed(const std::string& reason);

    // Receives the events of TerminalEventRule (the Windows service writes
    // them to the Event Log). Called after the board's lock is released, on
    // the worker's thread; set it before the workers start.
    void set_event_sink(std::function<void(const HealthEvent&)> sink);

    // The whole board as the status file holds it.
    nlohmann::json snapshot() const;
    void clear();

private:
    struct Terminal {
        nlohmann::json listener = {{"state", "starting"}};
        std::optional<std::string> last_live_punch;
        nlohmann::json last_pass;  // null until a pass started
        nlohmann::json last_upload;
        nlohmann::json last_error;
        long long consecutive_failures = 0;
        long long consecutive_upload_failures = 0;
        std::optional<long long> clock_offset_seconds;
        nlohmann::json push;  // null for a terminal that does not push
        std::optional<std::string> model;
        std::optional<std::string> serial;
        PunchHours hours;
        PunchHours live_since_read;  // counted since the last pass read the log
        TerminalEventRule events;
    };
    Terminal& terminal(const std::string& ip);  // needs mutex_
    void set_run_state(const std::string& state, const std::string& reason);
    void emit(const std::optional<HealthEvent>& event) const;  // without mutex_ held

    mutable std::mutex mutex_;
    std::map<std::string, Terminal> terminals_;
    std::vector<std::string> order_;  // as configured
    // The run's state ("" until it has one), since when, why it failed.
    std::string run_state_;
    std::string run_since_;
    std::string run_reason_;
    std::function<void(const HealthEvent&)> event_sink_;
};

// The process's one board.
HealthBoard& health();

// `status` as status.json holds it (and the site page serves it).
std::string status_text(const nlohmann::json& status);

// Writes `status` to `path` whole: a temporary file beside it, then a rename
// over the old one, so a reader never sees half a file. Throws
// std::runtime_error with the reason.
void write_status_file(const nlohmann::json& status, const std::filesystem::path& path);

// Records a start that cannot go on on the board and writes status.json in
// the working folder at once (the supervisor's writer never starts then);
// a file that cannot be written is logged.
void write_start_failure(const std::string& reason);

// Writes the board to status.json in the working folder at most once per
// interval (or at once when `force`). A failure is logged once, then not
// again until a write works.
class StatusWriter {
public:
    explicit StatusWriter(std::filesystem::path path = status_file_name) : path_(std::move(path)) {}
    void maybe_write(bool force = false);

private:
    std::filesystem::path path_;
    std::optional<std::chrono::steady_clock::time_point> last_write_;
    bool failing_ = false;
};

}  // namespace syncsvc
