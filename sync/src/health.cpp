/*
 * Keeps the health of every terminal in memory, keyed by its address, and turns it into the status
 * JSON. The reporting methods take the board's mutex, find or create the terminal's entry and
 * replace or patch one part of it; snapshot() joins the parts into one document.
 * write_status_file() puts that document on disk through a temporary, and StatusWriter decides
 * when this happens and outlives its failures. failure() and success() also ask the terminal's
 * event rule whether the outage deserves an event, and pass the answer to the sink once the lock
 * is released.
 */
#include "syncsvc/health.hpp"

#include <cstdio>
#include <ctime>
#include <system_error>

#include "common/command_line.hpp"
#include "common/own_file.hpp"
#include "common/replace_file.hpp"
#include "common/time_text.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/status_schema.hpp"

namespace syncsvc {

namespace {

namespace key = status_json::key;
namespace listener_state = status_json::listener_state;
namespace run_state = status_json::run_state;

// A clock failure must not cost the report that wanted a time, so it becomes the text "unknown".
std::string now_text() {
    try {
        return common::now_time_text();
    } catch (const std::exception&) {
        return "unknown";
    }
}

}  // namespace

// The caller must hold mutex_. A first mention of an address creates its entry, so add_terminal()
// is not a precondition of the reports. order_ and terminals_ must hold the same addresses:
// snapshot() and punch_counts() walk order_ and look up with at(), which throws on a missing key.
HealthBoard::Terminal& HealthBoard::terminal(const std::string& ip) {
    auto found = terminals_.find(ip);
    if (found != terminals_.end()) return found->second;
    order_.push_back(ip);
    return terminals_[ip];
}

void HealthBoard::add_terminal(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminal(ip);
}

void HealthBoard::listener_connecting(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    // An attempt made during an outage keeps the reconnecting state with its start and delay; only
    // a successful connection replaces it. value() throws on a JSON null, so this call is not for
    // a terminal that add_push_terminal() registered as not polled.
    if (t.listener.value(key::state, "") != listener_state::reconnecting)
        t.listener = {{key::state, listener_state::connecting}, {key::since, now_text()}};
}

void HealthBoard::listener_connected(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminal(ip).listener = {{key::state, listener_state::connected}, {key::since, now_text()}};
}

void HealthBoard::listener_reconnecting(const std::string& ip, int delay_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminal(ip).listener = {{key::state, listener_state::reconnecting},
                             {key::since, now_text()},
                             {key::next_delay_seconds, delay_seconds}};
}

void HealthBoard::live_punch(const std::string& ip, const std::string& time_text) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminal(ip).last_live_punch = time_text;
}

void HealthBoard::pushed_punch(const std::string& ip, const std::string& time_text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pushed punches may arrive late or out of order, so the time only moves forward, whereas
    // live_punch() overwrites it. With 08:00:00 stored, a pushed 07:30:00 of the same day changes
    // nothing, and 08:05:00 replaces it.
    auto& last = terminal(ip).last_live_punch;
    // "YYYY-MM-DD HH:MM:SS" sorts as the times do.
    if (!last || *last < time_text) last = time_text;
}

void HealthBoard::pass_progress(const std::string& ip, std::size_t done, std::size_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    // Progress before the first pass_started() is dropped; writing a key into a JSON null would
    // turn it into an object that has progress but no start time.
    if (!t.last_pass.is_object()) return;
    t.last_pass[key::done] = done;
    t.last_pass[key::total] = total;
}

void HealthBoard::pass_started(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    // A null finished marks the pass as still running until pass_finished() or pass_failed() fills
    // it in.
    nlohmann::json pass = {{key::started, now_text()}, {key::finished, nullptr}};
    // Until this pass ends, the last finished one's counts still tell something.
    if (t.last_pass.is_object()) {
        // The keys are tested one by one because pass_failed() leaves an object without counts.
        // After a failed pass the next one therefore starts with none to carry over.
        for (const char* name : {key::records, key::uploaded, key::failed}) {
            if (t.last_pass.contains(name)) pass[name] = t.last_pass[name];
        }
    }
    t.last_pass = pass;
}

void HealthBoard::pass_finished(const std::string& ip, std::size_t records, std::size_t uploaded,
                                std::size_t failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    // A finish without a recorded start still gets its counts, with started as null.
    if (!t.last_pass.is_object()) t.last_pass = {{key::started, nullptr}};
    t.last_pass[key::finished] = now_text();
    // done and total describe a running pass only. Erasing a key that is not there does nothing,
    // so a pass that reported no progress is fine too.
    t.last_pass.erase(key::done);
    t.last_pass.erase(key::total);
    t.last_pass[key::records] = records;
    t.last_pass[key::uploaded] = uploaded;
    t.last_pass[key::failed] = failed;
}

void HealthBoard::pass_failed(const std::string& ip, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    // The start time is copied out first because the assignment below replaces the whole object,
    // which also drops the counts and the progress of the failed pass.
    const nlohmann::json started =
        t.last_pass.is_object() ? t.last_pass.value(key::started, nlohmann::json()) : nullptr;
    t.last_pass = {{key::started, started}, {key::finished, now_text()}, {key::error, text}};
}

void HealthBoard::upload(const std::string& ip, const UploadResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json upload = {{key::time, now_text()}};
    // A status means that the service answered, whatever it said; without one there is only the
    // error text. A reader can thus tell the two apart by which key is present.
    if (result.status) {
        upload[key::status] = *result.status;
        if (!result.answer.empty()) upload[key::answer] = result.answer;
    } else {
        upload[key::error] = result.error;
    }
    if (!result.person.empty()) upload[key::person] = result.person;
    auto& t = terminal(ip);
    t.last_upload = upload;
    // The counter goes by accepted(), not by the presence of a status. From 2, another upload that
    // is not accepted gives 3, and the next accepted one gives 0.
    t.consecutive_upload_failures = result.accepted() ? 0 : t.consecutive_upload_failures + 1;
}

void HealthBoard::failure(const std::string& ip, const std::string& text) {
    // The event is decided under the lock but sent after the inner block ends: emit() locks the
    // same mutex, and a std::mutex locked twice by one thread is undefined behaviour, typically a
    // deadlock.
    std::optional<HealthEvent> event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& t = terminal(ip);
        t.last_error = {{key::time, now_text()}, {key::text, text}};
        ++t.consecutive_failures;
        event = t.events.failure(ip, text, TerminalEventRule::Clock::now());
    }
    emit(event);
}

void HealthBoard::success(const std::string& ip) {
    std::optional<HealthEvent> event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& t = terminal(ip);
        // last_error stays, so the latest failure can still be read after recovery; the zero
        // counter shows that it is over.
        t.consecutive_failures = 0;
        event = t.events.success(ip);
    }
    emit(event);
}

void HealthBoard::set_event_sink(std::function<void(const HealthEvent&)> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    event_sink_ = std::move(sink);
}

// Must be called without mutex_ held.
void HealthBoard::emit(const std::optional<HealthEvent>& event) const {
    if (!event) return;
    std::function<void(const HealthEvent&)> sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The sink is copied so that set_event_sink() can replace it from another thread while the
        // copy is running.
        sink = event_sink_;
    }
    // The sink does I/O (the Event Log), which the board's lock must not wait for.
    if (sink) sink(*event);
}

// Each call restarts the since time, even if the state is the same. An empty reason is left out of
// the snapshot, so running and stopped also wipe the reason of an earlier start_failed.
void HealthBoard::set_run_state(const std::string& state, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    run_state_ = state;
    run_since_ = now_text();
    run_reason_ = reason;
}

void HealthBoard::run_started() { set_run_state(run_state::running, ""); }
void HealthBoard::run_stopped() { set_run_state(run_state::stopped, ""); }
void HealthBoard::start_failed(const std::string& reason) { set_run_state(run_state::start_failed, reason); }

void HealthBoard::clock_offset(const std::string& ip, long long seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminal(ip).clock_offset_seconds = seconds;
}

void HealthBoard::identity(const std::string& ip, const std::optional<std::string>& model,
                           const std::optional<std::string>& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    // A missing or empty value keeps what is known, so an answer that gives only the model does
    // not erase the serial number.
    if (model && !model->empty()) t.model = *model;
    if (serial && !serial->empty()) t.serial = *serial;
}

// Starts a new tally of the punches counted from here on. It belongs at the point where the log's
// content is taken: punches counted earlier are expected in the log itself, later ones are not.
void HealthBoard::log_read(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminal(ip).live_since_read = PunchHours();
}

void HealthBoard::log_punches(const std::string& ip, const PunchHours& hours) {
    // The clock is read before the lock is taken, so if it throws, the counts are untouched.
    const long long now_hour = hour_number(common::now_local());
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    t.hours = hours;
    // The log's counts replace the old ones, then the punches tallied since log_read() are added,
    // or they would vanish from the display. If the log gives 40 for this hour and 2 more were
    // counted meanwhile, the hour shows 42.
    t.hours.add_all(t.live_since_read, now_hour);
}

void HealthBoard::count_punch(const std::string& ip, const base::DateTime& time) {
    const long long now_hour = hour_number(common::now_local());
    const long long hour = hour_number(time);
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    // hours shows the punch at once; live_since_read keeps it for the next log_punches(), which
    // overwrites hours.
    t.hours.add(hour, now_hour);
    t.live_since_read.add(hour, now_hour);
}

void HealthBoard::count_punches(const std::string& ip, const PunchHours& hours) {
    const long long now_hour = hour_number(common::now_local());
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    t.hours.add_all(hours, now_hour);
    t.live_since_read.add_all(hours, now_hour);
}

std::vector<std::pair<std::string, HealthBoard::HourCounts>> HealthBoard::punch_counts(
    long long now_hour) const {
    std::vector<std::pair<std::string, HourCounts>> counts;
    std::lock_guard<std::mutex> lock(mutex_);
    counts.reserve(order_.size());
    // The vector keeps the order in which the addresses were first mentioned.
    for (const std::string& ip : order_) counts.emplace_back(ip, terminals_.at(ip).hours.counts(now_hour));
    return counts;
}

void HealthBoard::add_push_terminal(const std::string& ip, bool polled, int poll_delay_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    // A terminal that is only pushing has no listener, shown as null. One that is polled as well
    // keeps its listener state.
    if (!polled) t.listener = nullptr;
    // Making push an object is what switches on push_request() and push_batch(), which ignore
    // terminals where it is not one. Calling this again resets what they had recorded.
    t.push = {{key::serial, nullptr},
              {key::firmware, nullptr},
              {key::poll_delay_seconds, poll_delay_seconds},
              {key::last_request, nullptr},
              {key::last_request_epoch, nullptr},
              {key::last_batch, nullptr}};
}

void HealthBoard::push_request(const std::string& ip, const std::string& serial,
                               const std::optional<std::string>& firmware) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    if (!t.push.is_object()) return;  // not a pushing terminal: nothing to show
    t.push[key::serial] = serial;
    // A request without a firmware text leaves the last known one in place.
    if (firmware) t.push[key::firmware] = *firmware;
    t.push[key::last_request] = now_text();
    // The number lets a reader work out the silence by subtraction, without parsing the time text.
    t.push[key::last_request_epoch] = static_cast<long long>(std::time(nullptr));
}

void HealthBoard::push_batch(const std::string& ip, const PushBatch& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& t = terminal(ip);
    if (!t.push.is_object()) return;
    nlohmann::json last = {{key::time, now_text()},
                           {key::records, batch.records},
                           {key::uploaded, batch.uploaded},
                           {key::failed, batch.failed},
                           {key::unreadable, batch.unreadable},
                           {key::acknowledged, batch.acknowledged}};
    if (!batch.reason.empty()) last[key::reason] = batch.reason;
    t.push[key::last_batch] = last;
}

nlohmann::json HealthBoard::snapshot() const {
    nlohmann::json terminals = nlohmann::json::object();
    // One lock covers all terminals, so the document shows them at a single moment.
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays a JSON null until a run state has been set.
    nlohmann::json run;
    if (!run_state_.empty()) {
        run = {{key::state, run_state_}, {key::since, run_since_}};
        if (!run_reason_.empty()) run[key::reason] = run_reason_;
    }
    // The default JSON object sorts its keys, so order_ decides the order of the visit here, not
    // that of the output.
    for (const std::string& ip : order_) {
        const Terminal& t = terminals_.at(ip);
        terminals[ip] = {
            {key::listener, t.listener},
            {key::last_live_punch, t.last_live_punch ? nlohmann::json(*t.last_live_punch) : nlohmann::json()},
            {key::last_pass, t.last_pass},
            {key::last_upload, t.last_upload},
            {key::last_error, t.last_error},
            {key::consecutive_failures, t.consecutive_failures},
            {key::consecutive_upload_failures, t.consecutive_upload_failures},
            {key::clock_offset_seconds,
             t.clock_offset_seconds ? nlohmann::json(*t.clock_offset_seconds) : nlohmann::json()},
            {key::push, t.push},
            {key::model, t.model ? nlohmann::json(*t.model) : nlohmann::json()},
            {key::serial, t.serial ? nlohmann::json(*t.serial) : nlohmann::json()},
        };
    }
    return {
        {key::written, now_text()},
        {key::written_epoch, static_cast<long long>(std::time(nullptr))},
        {key::version, common::program_version},
        {key::service, run},
        {key::terminals, terminals},
    };
}

// Drops the terminals together with their event rules and the run state, but keeps the event sink.
void HealthBoard::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    terminals_.clear();
    order_.clear();
    run_state_.clear();
    run_since_.clear();
    run_reason_.clear();
}

// The static is built on the first call, which the language makes thread-safe.
HealthBoard& health() {
    static HealthBoard board;
    return board;
}

std::string status_text(const nlohmann::json& status) {
    // Invalid UTF-8 in a terminal's text must not make the file unwritable.
    return status.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

void write_status_file(const nlohmann::json& status, const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += temporary_suffix;
    // The text is built before the temporary is opened, so a failure here leaves no file behind.
    // The temporary lies in the target's own folder, and path is not touched until the final swap.
    const std::string text = status_text(status);
    // Never through a link someone left at the temporary's name.
    common::OwnFile out = common::open_own_file(temporary, common::OwnFileUse::overwrite);
    // Health for monitoring, which may read it without reading the log or
    // .env (the service's umask keeps those to its own group).
    out.let_everyone_read();
    out.write(text);
    // Closed before the swap, so that the complete file is moved; Windows may refuse to rename one
    // that is still open.
    out.close();
    common::replace_file(temporary, path);
}

// Records and writes the state directly, without the pacing of StatusWriter. A failed write is
// only logged, so the caller can go on to handle the start failure itself.
void write_start_failure(const std::string& reason) {
    health().start_failed(reason);
    try {
        write_status_file(health().snapshot(), status_file_name);
    } catch (const std::exception& e) {
        log_message(std::string("status file not written: ") + e.what());
    }
}

void StatusWriter::maybe_write(bool force) {
    // The steady clock keeps the pace even when the wall clock is set. No lock guards the writer's
    // own fields, so one thread at a time may call this.
    const auto now = std::chrono::steady_clock::now();
    // The first call writes because last_write_ is empty. With an interval of 5 s and a write at
    // 10 s, a call at 13 s returns and one at 15 s writes.
    if (!force && last_write_ &&
        now - *last_write_ < std::chrono::duration<double>(status_write_interval_seconds)) {
        return;
    }
    // Set before the attempt, so a failed write also waits out the interval instead of being
    // retried at every call.
    last_write_ = now;
    try {
        write_status_file(health().snapshot(), path_);
        if (failing_) log_message("status file " + path_.string() + " is written again");
        failing_ = false;
    } catch (const std::exception& e) {
        // Only the change is logged: the first failure of a row here, and the first success after
        // it above.
        if (!failing_)
            log_message(std::string("status file not written (logging and uploads go on): ") + e.what());
        failing_ = true;
    }
}

}  // namespace syncsvc
