/*
 * Checks the JSON status file of sync and turns it into a table, a one-line verdict and a status
 * number. print_status finds the file, read_status_file reads it within a size limit and parses
 * it, and status_file_problem compares it with the shapes declared near the top. status_table and
 * status_verdict then work on the parsed JSON, and both judge it against the `now` passed in, so
 * one run should use a single value for it. The verdict looks first at whether the file is usable,
 * then at whether sync still runs, and only then at single terminals. Missing and null members
 * count as "none" in the lookup helpers on which the rest is built.
 */
#include "syncsvc/status_report.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "base/utf8.hpp"
#include "base/visible_text.hpp"
#include "common/settings.hpp"
#include "common/time_text.hpp"
#include "syncsvc/severity.hpp"
#include "syncsvc/state_files.hpp"
#include "syncsvc/status_schema.hpp"
#include "syncsvc/status_words.hpp"

namespace syncsvc {

namespace {

using nlohmann::json;
namespace key = status_json::key;

// The member `key` of `object`, or nullptr when it is missing or null (both mean "none").
const json* member(const json& object, const char* key) {
    // Anything that is not an object reads as having no members, so lookups can be chained without
    // testing the steps between. The pointer leads into `object` and is good only while that value
    // exists unchanged.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Reads a whole number as a signed one; a missing member, a text, a fraction or a number too large
// gives nullopt, and callers choose their own default.
std::optional<long long> whole_at(const json& object, const char* key) {
    const json* found = member(object, key);
    if (found == nullptr || !found->is_number_integer()) return std::nullopt;
    // The parser stores numbers from 0 up as unsigned 64-bit. One above 9223372036854775807 would
    // come out negative from the conversion below, so it counts as no number at all.
    if (found->is_number_unsigned() &&
        found->get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return std::nullopt;
    return found->get<long long>();
}

// What a status file must hold where sync writes it. Null (or a missing
// member) means "none yet" everywhere but in the two members every file has.
enum class Kind { text, whole, truth, object };
// Declared ahead because the two types refer to each other: a Member can point to a Shape, and a
// Shape holds Members.
struct Shape;
struct Member {
    const char* name;
    Kind kind;
    // min and max matter only for Kind::whole. `shape` has to be set for Kind::object, since
    // member_problem follows the pointer to check the nested members.
    long long min = 0;
    long long max = 0;
    const Shape* shape = nullptr;  // of an object
};
// A listed member is checked when it is present and not null. A member that is not listed is
// passed over, so a file with additional members still passes.
struct Shape {
    std::vector<Member> members;
};

// This value is also a marker: member_problem recognises it as max and words the range as "0 or
// more". An entry that uses it therefore needs a min of 0.
constexpr long long any_count = std::numeric_limits<long long>::max();
// A terminal's clock a century off is no clock reading.
constexpr long long century_seconds = 100LL * 366 * 24 * 3600;
// A file written later than this after the reader's clock was written by no clock here.
constexpr long long future_limit_seconds = 24 * 3600;

const Shape service_shape{{{key::state, Kind::text}, {key::since, Kind::text}, {key::reason, Kind::text}}};
const Shape listener_shape{{{key::state, Kind::text},
                            {key::since, Kind::text},
                            {key::next_delay_seconds, Kind::whole, 0, 24 * 3600}}};
const Shape pass_shape{{{key::started, Kind::text},
                        {key::finished, Kind::text},
                        {key::error, Kind::text},
                        {key::records, Kind::whole, 0, any_count},
                        {key::uploaded, Kind::whole, 0, any_count},
                        {key::failed, Kind::whole, 0, any_count},
                        {key::done, Kind::whole, 0, any_count},
                        {key::total, Kind::whole, 0, any_count}}};
// The status range only tests that the number is plausible. An answer of 500 passes here and is
// counted as a failed upload later, in terminal_problems.
const Shape upload_shape{{{key::time, Kind::text},
                          {key::status, Kind::whole, 0, 999},
                          {key::error, Kind::text},
                          {key::person, Kind::text},
                          {key::answer, Kind::text}}};
const Shape error_shape{{{key::time, Kind::text}, {key::text, Kind::text}}};
const Shape batch_shape{{{key::time, Kind::text},
                         {key::records, Kind::whole, 0, any_count},
                         {key::uploaded, Kind::whole, 0, any_count},
                         {key::failed, Kind::whole, 0, any_count},
                         {key::unreadable, Kind::whole, 0, any_count},
                         {key::acknowledged, Kind::truth},
                         {key::reason, Kind::text}}};
// With a minimum of 1 for the poll delay, a stored 0 is refused. In a file that passed the check,
// the 0 that push_problem falls back to therefore means that the delay is missing.
const Shape push_shape{{{key::serial, Kind::text},
                        {key::firmware, Kind::text},
                        {key::poll_delay_seconds, Kind::whole, 1, 24 * 3600},
                        {key::last_request, Kind::text},
                        {key::last_request_epoch, Kind::whole, 0, any_count},
                        {key::last_batch, Kind::object, 0, 0, &batch_shape}}};
// Nested shapes are held by address, so they must live as long as this one, as the constants above
// do.
const Shape terminal_shape{{{key::listener, Kind::object, 0, 0, &listener_shape},
                            {key::last_live_punch, Kind::text},
                            {key::last_pass, Kind::object, 0, 0, &pass_shape},
                            {key::last_upload, Kind::object, 0, 0, &upload_shape},
                            {key::last_error, Kind::object, 0, 0, &error_shape},
                            {key::consecutive_failures, Kind::whole, 0, any_count},
                            {key::consecutive_upload_failures, Kind::whole, 0, any_count},
                            {key::clock_offset_seconds, Kind::whole, -century_seconds, century_seconds},
                            {key::push, Kind::object, 0, 0, &push_shape},
                            {key::model, Kind::text},
                            {key::serial, Kind::text}}};
// The terminals and written_epoch are left out on purpose of the shape check: a shape lets a
// member be absent, while status_file_problem refuses a file without these two.
const Shape file_shape{{{key::written, Kind::text},
                        {key::version, Kind::text},
                        {key::service, Kind::object, 0, 0, &service_shape}}};

// The library's words without its "[json.exception.parse_error.101] ".
std::string library_words(const std::exception& e) {
    // rfind with position 0 tests only the start of the text. Words that do not begin with the
    // library's prefix, or have no closing bracket, are returned whole.
    const std::string what = e.what();
    const std::size_t end = what.find("] ");
    return what.rfind("[json.exception.", 0) == 0 && end != std::string::npos ? what.substr(end + 2) : what;
}

// A value as the message shows it: what it is, and a short sample of a text.
std::string described(const json& value) {
    switch (value.type()) {
        case json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // A text of 40 bytes is shown whole, one of 41 is cut and ends in dots. It goes into
            // the message as it stands in the file, so whoever prints the message has to pass it
            // through visible_text.
            constexpr std::size_t shown_bytes = 40;
            if (text.size() <= shown_bytes) return "the text \"" + text + "\"";
            return "the text \"" + base::utf8_prefix(text, shown_bytes) + "...\"";
        }
        case json::value_t::number_float:
            return "the number " + value.dump();
        case json::value_t::boolean:
            return value.dump();
        case json::value_t::array:
            return "a list";
        case json::value_t::object:
            return "an object";
        // Null arrives here too, when the whole document or the entry of a terminal is null.
        // Members checked through a shape never bring one, because member() drops nulls first.
        default:
            return value.dump();  // a whole number
    }
}

// Declared ahead because this function and member_problem call each other for nested objects. How
// deep that goes is set by the shapes above, not by the file.
std::optional<std::string> shape_problem(const json& object, const Shape& shape, const std::string& where);

// Tells what is wrong with a member that is present, or nullopt when it fits. `where` is the path
// before the name, either empty or ending in a dot, so a message can begin with terminals["gate"].
// and the name.
std::optional<std::string> member_problem(const json& value, const Member& m, const std::string& where) {
    const std::string place = where + m.name;
    switch (m.kind) {
        case Kind::text:
            if (value.is_string()) return std::nullopt;
            return place + " is " + described(value) + ", not a text";
        case Kind::truth:
            if (value.is_boolean()) return std::nullopt;
            return place + " is " + described(value) + ", not true or false";
        case Kind::object:
            if (!value.is_object()) return place + " is " + described(value) + ", not an object";
            // The added dot keeps the path readable as the check goes down: the nested members are
            // reported behind the name of this one.
            return shape_problem(value, *m.shape, place + ".");
        case Kind::whole:
            break;
    }
    const std::string range =
        m.max == any_count ? std::string("a whole number, 0 or more")
                           : "a whole number from " + std::to_string(m.min) + " to " + std::to_string(m.max);
    // A number written with a fraction is refused even when its value is whole: 5.0 is stored as a
    // float and reported as "the number 5.0".
    if (!value.is_number_integer()) return place + " is " + described(value) + ", not " + range;
    // The parser keeps 0 and up as unsigned: a minimum above 0 applies to them too.
    const bool in_range =
        value.is_number_unsigned()
            ? value.get<unsigned long long>() <= static_cast<unsigned long long>(m.max) &&
                  (m.min <= 0 || value.get<unsigned long long>() >= static_cast<unsigned long long>(m.min))
            : value.get<long long>() >= m.min && value.get<long long>() <= m.max;
    // A poll delay of 0 takes the unsigned branch: 0 is not above 86400, but it is below 1, so it
    // is reported as out of "a whole number from 1 to 86400". A clock offset of -5 takes the
    // signed branch and passes.
    if (!in_range) return place + " is " + value.dump() + ", out of range: " + range;
    return std::nullopt;
}

// Walks the members of the shape, not those of the object, and stops at the first problem, so the
// order of a shape decides which of several problems is reported.
std::optional<std::string> shape_problem(const json& object, const Shape& shape, const std::string& where) {
    for (const Member& m : shape.members) {
        if (const json* value = member(object, m.name)) {
            if (auto problem = member_problem(*value, m, where)) return problem;
        }
    }
    return std::nullopt;
}

// "YYYY-MM-DD HH:MM:SS" as sync writes its times; nullopt for anything else.
std::optional<base::DateTime> time_of(const std::string& text) {
    base::DateTime t;
    char tail = 0;
    // The %c catches a character left over after the seconds and makes the count 7. "2026-12-18
    // 9:41:070" has 19 characters too, but reads 07 as the seconds and 0 as the tail, so it is
    // refused.
    if (text.size() != 19 || std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day,
                                         &t.hour, &t.minute, &t.second, &tail) != 6)
        return std::nullopt;
    // The pattern alone would take a month of 13, so the numbers must also pass as a real date and
    // time.
    if (!base::is_real_date_time(t)) return std::nullopt;
    return t;
}

// When this run of sync started, by the reader's clock: the file holds the
// start and its own writing as local times, and the latter as an epoch too.
std::optional<long long> start_epoch(const json& status) {
    const auto since = time_of(text_at(member_or_null(status, key::service), key::since, ""));
    const auto written = time_of(text_at(status, key::written, ""));
    const auto written_epoch = whole_at(status, key::written_epoch);
    // One missing or malformed time is enough to give up; push_problem then leaves the start out
    // of its message.
    if (!since || !written || !written_epoch) return std::nullopt;
    // Only the distance between the two local times is used, so no time zone has to be known. With
    // a start at 09:00:00 and a writing at 09:41:07 of the same day, the start is written_epoch
    // minus 2467.
    return *written_epoch - common::seconds_between(*since, *written);
}

// Why a pushing terminal counts as failing; nullopt while it calls and its
// batches are taken.
std::optional<std::string> push_problem(const json& push, const json& status, std::time_t now) {
    const json& batch = member_or_null(push, key::last_batch);
    const json* acknowledged = member(batch, key::acknowledged);
    // Only an explicit false counts as a refused batch. Without a batch, or without this member,
    // the check goes on to the polls. It comes first, so a refused batch is reported even while
    // the terminal keeps calling.
    if (acknowledged != nullptr && acknowledged->is_boolean() && !acknowledged->get<bool>()) {
        return "its last batch was not acknowledged: " + text_at(batch, key::reason, "reason unknown") + "";
    }
    // A missing delay becomes 0, which also makes the limit 0. The test for silence below asks for
    // a delay above 0, since otherwise a terminal would count as silent one second after its last
    // request.
    const long long delay = whole_at(push, key::poll_delay_seconds).value_or(0);
    const long long limit = push_silent_polls * delay;
    const std::string polls = "it is told to poll every " + std::to_string(delay) + " s";
    if (const auto last = whole_at(push, key::last_request_epoch)) {
        // A last request ahead of the reader's clock gives a negative number here, which is never
        // above the limit, so the terminal counts as calling. At a delay of 30 s and three polls,
        // 90 s of silence still pass and 91 s do not.
        const long long silent = static_cast<long long>(now) - *last;
        if (delay > 0 && silent > limit) return "silent for " + common::duration_text(silent) + "; " + polls;
        return std::nullopt;
    }
    // Not called yet: a terminal waits out its error delay before it calls
    // again, so a sync just started gives it the same three polls. After
    // that, one that never calls is most likely set up wrong, which is what
    // an installer running --status needs to hear.
    const auto started = start_epoch(status);
    // When the start cannot be worked out there is no grace period: the missing request is
    // reported at once, without saying how long ago sync started.
    if (started && static_cast<long long>(now) - *started <= limit) return std::nullopt;
    return "no request since sync started" +
           (started ? " " + common::duration_text(static_cast<long long>(now) - *started) + " ago" : "") +
           "; check its Cloud Server Setting (sync --check shows what to enter)";
}

// The file's age by the reader's clock; nullopt when it has no usable time.
std::optional<long long> file_age(const json& status, std::time_t now) {
    const auto epoch = whole_at(status, key::written_epoch);
    // Up to a day ahead of the clock is still accepted, so a small clock difference does not make
    // the file unusable. status_verdict judges such a file more strictly.
    if (!epoch || *epoch < 0 || *epoch > static_cast<long long>(now) + future_limit_seconds)
        return std::nullopt;
    // Negative for a file written ahead of the reader's clock, so callers have to expect both
    // signs.
    return static_cast<long long>(now) - *epoch;
}

// Begins with a semicolon because print_status appends it directly to the problem it reports.
const std::string file_note =
    "; sync replaces this file every 5 s while it runs here, so this one is not from a running sync: if sync "
    "runs in this folder, try again in a few seconds, else delete the file (sync writes a new one when it "
    "starts)";

// Rows as columns, each as wide as its widest cell.
void print_rows(std::vector<std::vector<std::string>> rows, std::ostream& out) {
    // Errors and addresses in the file came from terminals and the service.
    for (auto& row : rows) {
        // Escaping can make a cell longer, so it has to come before the widths are measured. The
        // rows are the function's own copy, and the caller's texts stay as they were.
        for (auto& cell : row) cell = base::visible_text(cell);
    }
    // The first row sets the number of columns: there must be at least one row, and no later row
    // may have more cells than it.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Cells are padded to the column width plus two spaces, so "gate" under "TERMINAL"
            // gets 4 + 2 = 6. The last cell gets none, which keeps spaces off the end of the line.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

}  // namespace

// Like member(), but gives a null value to read on from, so a path of several members can be
// followed without a test at each. The result refers into `object`, which has to outlive it.
const json& member_or_null(const json& object, const char* key) {
    // Static, so the reference returned for a missing member stays valid after the call.
    static const json none;
    const json* found = member(object, key);
    return found != nullptr ? *found : none;
}

// Gives a member as text for display. Whole numbers become their digits, while a missing member
// and one of another type, such as true or 1.5, give the fallback.
std::string text_at(const json& object, const char* key, const std::string& fallback) {
    const json* found = member(object, key);
    if (found == nullptr) return fallback;
    if (found->is_string()) return found->get_ref<const std::string&>();
    if (found->is_number_integer()) return found->dump();
    return fallback;
}

// "2026-12-18 09:41:07" is shown as "09:41:07" on the day the file was written.
std::string short_time(const std::string& time, const std::string& written) {
    // The first 10 characters are the date. A time from another day keeps its date, and so does
    // any time when `written` is too short to hold one, such as the "?" that status_table uses for
    // a missing value.
    if (time.size() == 19 && written.size() >= 10 && time.compare(0, 10, written, 0, 10) == 0)
        return time.substr(11);
    return time;
}

namespace {
std::string age_text(long long seconds) {
    // Reached for a file up to a day ahead of the clock, which file_age accepts with a negative
    // age.
    if (seconds < 0) return "in the future: check this PC's clock";
    return common::duration_text(seconds) + " ago";
}
}  // namespace

// Words the LISTENER cell. status_table compares the result with "push only", so that wording has
// to stay the same in both places.
std::string listener_text(const nlohmann::json& terminal, const std::string& written) {
    const json& listener = member_or_null(terminal, key::listener);
    // A terminal only in PUSH_DEVICES has no listener: it calls us.
    if (!listener.is_object() && member(terminal, key::push) != nullptr) return "push only";
    const std::string state = text_at(listener, key::state, "unknown");
    // While reconnecting, the wait until the next try is shown in place of the time since when. An
    // unknown wait appears as "?".
    if (state == status_json::listener_state::reconnecting)
        return "reconnecting in " + text_at(listener, key::next_delay_seconds, "?") + " s";
    const std::string since = text_at(listener, key::since, "");
    return since.empty() ? state : state + " " + short_time(since, written);
}

// Words a pass for the table: a pass without a finish time counts as running, and one with it
// shows its counts or that it failed.
std::string pass_text(const nlohmann::json& pass, const std::string& written) {
    if (!pass.is_object()) return "none yet";
    std::string text;
    if (text_at(pass, key::finished, "").empty()) {
        text = "running since " + short_time(text_at(pass, key::started), written);
        // With progress known, a running pass reads like "running since 09:41:07, 120 of 400 rec",
        // and the totals further down are not added.
        if (pass.contains(key::done) && pass.contains(key::total)) {
            return text + ", " + text_at(pass, key::done, "0") + " of " + text_at(pass, key::total, "0") +
                   " rec";
        }
        // Record counts in a pass that is still running are shown behind "before:", as those of an
        // earlier pass. Without them the start time is all there is to say.
        if (!pass.contains(key::records)) return text;
        text += ", before: ";
    } else {
        text = short_time(text_at(pass, key::finished), written) + " ";
        if (pass.contains(key::error)) return text + "failed";
    }
    return text + text_at(pass, key::records, "0") + " rec " + text_at(pass, key::uploaded, "0") + " ok " +
           text_at(pass, key::failed, "0") + " failed";
}

std::string upload_text(const nlohmann::json& upload, const std::string& written) {
    if (!upload.is_object()) return "none yet";
    const std::string when = short_time(text_at(upload, key::time), written);
    // The status is shown whatever it is, so an answer of 500 reads "HTTP 500". The word "failed"
    // is left for an upload that has no status.
    if (member(upload, key::status) != nullptr) return when + " HTTP " + text_at(upload, key::status);
    return when + " failed";
}

std::string batch_text(const nlohmann::json& batch, const std::string& written) {
    if (!batch.is_object()) return "none yet";
    // Anything but an explicit true is shown as NOT acknowledged, a missing member included; the
    // number of failed records is then "?" if the batch does not hold it.
    const json* acknowledged = member(batch, key::acknowledged);
    std::string text = short_time(text_at(batch, key::time), written) + " " +
                       text_at(batch, key::records, "0") + " rec " +
                       (acknowledged != nullptr && acknowledged->is_boolean() && acknowledged->get<bool>()
                            ? "acknowledged"
                            : "NOT acknowledged (" + text_at(batch, key::failed, "?") + " failed)");
    // Unreadable records are mentioned only when there are some, so a batch without them keeps its
    // short form.
    if (whole_at(batch, key::unreadable).value_or(0) > 0)
        text += ", " + text_at(batch, key::unreadable) + " unreadable";
    return text;
}

// Connections or passes that failed in a row, and uploads: each where it happens.
std::string failures_text(const nlohmann::json& terminal) {
    // Missing counts are taken as 0. Two failed connections and five failed uploads give "terminal
    // 2, uploads 5"; a side without failures is left out, and "0" stands for neither.
    const long long connects = whole_at(terminal, key::consecutive_failures).value_or(0);
    const long long uploads = whole_at(terminal, key::consecutive_upload_failures).value_or(0);
    if (connects == 0 && uploads == 0) return "0";
    std::string text;
    if (connects > 0) text = "terminal " + std::to_string(connects);
    if (uploads > 0) text += (text.empty() ? "" : ", ") + std::string("uploads ") + std::to_string(uploads);
    return text;
}

std::string clock_text(const nlohmann::json& terminal) {
    const auto offset = whole_at(terminal, key::clock_offset_seconds);
    if (!offset) return "-";
    // to_string writes the minus itself, so only a positive offset needs a sign added: "+12 s",
    // "-3 s", "0 s". The "-" above means that there is no reading.
    return (*offset > 0 ? "+" : "") + std::to_string(*offset) + " s";
}

// A polled terminal that has shown nothing yet: never connected, no pass
// finished, nothing uploaded.
bool not_reached_yet(const nlohmann::json& terminal) {
    // status_verdict uses this to tell a sync that is still starting from one that works. One sign
    // of life, such as a live punch or an upload, is enough to end the waiting.
    const json& listener = member_or_null(terminal, key::listener);
    if (!listener.is_object()) return false;  // push only: its own rule
    const std::string state = text_at(listener, key::state, "");
    // Only the states before a first connection count. A terminal that is reconnecting does not,
    // even if it has shown nothing.
    if (state != "starting" && state != status_json::listener_state::connecting) return false;
    const json& pass = member_or_null(terminal, key::last_pass);
    // A pass that has begun but has no finish time leaves the terminal waiting.
    const bool pass_finished = pass.is_object() && !text_at(pass, key::finished, "").empty();
    return !pass_finished && member_or_null(terminal, key::last_upload).is_null() &&
           member_or_null(terminal, key::last_live_punch).is_null();
}

// The length of a finished pass, from its two local times: 09:41:07 to 09:42:00 gives 53. A pass
// that is running or has an unreadable time gives nullopt, which differs from a pass of 0 seconds.
std::optional<long long> pass_seconds(const nlohmann::json& pass) {
    if (!pass.is_object()) return std::nullopt;
    const auto started = time_of(text_at(pass, key::started, ""));
    const auto finished = time_of(text_at(pass, key::finished, ""));
    if (!started || !finished) return std::nullopt;
    const long long seconds = common::seconds_between(*started, *finished);
    if (seconds < 0) return std::nullopt;  // the clock was set back meanwhile
    return seconds;
}

// Names the first thing that makes the file unusable, or nullopt. After nullopt, terminals is an
// object holding only objects and file_age has a value for the same `now`; status_verdict relies
// on both without testing again.
std::optional<std::string> status_file_problem(const nlohmann::json& status, std::time_t now) {
    if (!status.is_object()) return "it holds " + described(status) + ", not the object of a status file";
    const json* terminals = member(status, key::terminals);
    if (terminals == nullptr) return "it has no member terminals (the terminals sync watches)";
    if (!terminals->is_object()) return "terminals is " + described(*terminals) + ", not an object";
    // The terminals are checked one by one because their names are keys of the file, which a shape
    // with fixed member names cannot list.
    for (auto it = terminals->begin(); it != terminals->end(); ++it) {
        const std::string where = "terminals[\"" + it.key() + "\"]";
        if (!it.value().is_object()) return where + " is " + described(it.value()) + ", not an object";
        if (auto problem = shape_problem(it.value(), terminal_shape, where + ".")) return problem;
    }
    if (auto problem = shape_problem(status, file_shape, "")) return problem;
    const json* epoch = member(status, key::written_epoch);
    if (epoch == nullptr) return "it has no written_epoch, the time it was written";
    if (!epoch->is_number_integer())
        return "written_epoch is " + described(*epoch) + ", not a whole number of seconds since 1970";
    // These cases are told apart before file_age is asked, since it answers nullopt for them as
    // well and the message below would then give the wrong reason.
    if (!epoch->is_number_unsigned() && epoch->get<long long>() < 0)
        return "written_epoch is " + epoch->dump() + ", before 1970";
    // Also catches a number too large for a signed 64-bit value, for which whole_at and so
    // file_age give nullopt. Such a time does lie far ahead of the clock.
    if (!file_age(status, now)) {
        return "written_epoch is " + epoch->dump() +
               ", more than a day after this PC's clock: check the clock of this PC";
    }
    return std::nullopt;
}

// Builds the whole report as text: a heading line, the table, a second table for pushing
// terminals, the errors and the verdict. It reads through the tolerant helpers, so a file that
// fails the check still gives a report, with the problem in its last line.
std::string status_table(const nlohmann::json& status, std::time_t now) {
    std::ostringstream out;
    const std::string written = text_at(status, key::written, "?");
    // Like every text of the file, shown as escapes where it holds control characters.
    out << "status written " << base::visible_text(written) << " by sync "
        << base::visible_text(text_at(status, key::version, "?"));
    if (const auto age = file_age(status, now)) out << " (" << age_text(*age) << ")";
    out << "\n";

    // Worked out before the rows are built, because the listener column depends on it.
    const StatusVerdict verdict = status_verdict(status, now);
    // What a stopped sync left is no live state: said so above the rows, and
    // the listener column reads as the past.
    const bool history = verdict.status == status_not_running;
    if (history) out << "sync is not running: the rows below are as it left them\n";
    const std::vector<std::string> heads = {
        "TERMINAL", "LISTENER", "LAST LIVE PUNCH", "LAST PASS", "LAST UPLOAD", "FAILURES", "CLOCK"};
    std::vector<std::vector<std::string>> rows = {heads};
    std::vector<std::vector<std::string>> push_rows = {
        {"PUSHING", "SERIAL", "FIRMWARE", "LAST REQUEST", "LAST BATCH"}};
    std::vector<std::string> errors;
    const json& listed = member_or_null(status, key::terminals);
    // Falls back to an empty object so that the loop needs no special case. Both branches yield a
    // value of their own, which the reference keeps alive to the end of the function.
    const json& terminals = listed.is_object() ? listed : json::object();
    for (auto it = terminals.begin(); it != terminals.end(); ++it) {
        const json& t = it.value();
        const std::string listener = listener_text(t, written);
        rows.push_back({it.key(), history && listener != "push only" ? "was " + listener : listener,
                        short_time(text_at(t, key::last_live_punch), written),
                        pass_text(member_or_null(t, key::last_pass), written),
                        upload_text(member_or_null(t, key::last_upload), written), failures_text(t),
                        clock_text(t)});
        const json& error = member_or_null(t, key::last_error);
        // Errors are gathered here and printed below the tables, since their length would stretch
        // a column for every row.
        if (error.is_object()) {
            errors.push_back(it.key() + " last error " + short_time(text_at(error, key::time), written) +
                             ": " + text_at(error, key::text));
        }
        const json& upload = member_or_null(t, key::last_upload);
        if (member(upload, key::error) != nullptr) {
            errors.push_back(it.key() + " last upload failed " +
                             short_time(text_at(upload, key::time), written) + ": " +
                             text_at(upload, key::error));
        }
        const json& push = member_or_null(t, key::push);
        // The rest of the loop is only for pushing terminals. Anything that concerns other
        // terminals too has to stand above this line.
        if (!push.is_object()) continue;
        const json& batch = member_or_null(push, key::last_batch);
        push_rows.push_back({it.key(), text_at(push, key::serial), text_at(push, key::firmware),
                             short_time(text_at(push, key::last_request, "none yet"), written),
                             batch_text(batch, written)});
        if (member(batch, key::reason) != nullptr) {
            errors.push_back(it.key() + " last batch " + short_time(text_at(batch, key::time), written) +
                             ": " + text_at(batch, key::reason));
        }
    }
    print_rows(rows, out);
    // The heading is always the first row, so a size of 1 means that no terminal was added.
    if (rows.size() == 1) out << "(no terminals)\n";
    if (push_rows.size() > 1) print_rows(push_rows, out);
    // print_rows escapes its own cells, but these lines bypass it and need the same treatment
    // here.
    for (const auto& e : errors) out << base::visible_text(e) << "\n";
    // A healthy verdict has two signs: information while terminals are still waiting for their
    // first contact, ok after that. Failing is only a warning, as sync itself still runs.
    const Severity severity = verdict.status == status_failing       ? Severity::warning
                              : verdict.status == status_not_running ? Severity::error
                              : verdict.starting                     ? Severity::information
                                                                     : Severity::ok;
    out << sign(severity) << " " << base::visible_text(verdict.reason) << "\n";
    return out.str();
}

// Lists what is wrong with one terminal, in words that status_verdict puts in brackets behind its
// name. An empty list means that nothing is failing.
std::vector<std::string> terminal_problems(const nlohmann::json& terminal, const nlohmann::json& status,
                                           std::time_t now) {
    std::vector<std::string> problems;
    if (whole_at(terminal, key::consecutive_failures).value_or(0) > 0) problems.push_back("the terminal");
    const json& upload = member_or_null(terminal, key::last_upload);
    const auto http = whole_at(upload, key::status);
    // An upload fails by an error or by a status outside 200 to 299. With neither member present
    // nothing has been uploaded, which is no failure.
    if (member(upload, key::error) != nullptr || (http && (*http < 200 || *http > 299)))
        problems.push_back("its uploads");
    const json& push = member_or_null(terminal, key::push);
    if (push.is_object()) {
        if (auto problem = push_problem(push, status, now)) problems.push_back(*problem);
    }
    return problems;
}

// Decides in a fixed order, and the first case that applies gives the answer: an unusable file, a
// recorded stop, the age of the file, no terminals, failing ones, waiting ones, and last all well.
StatusVerdict status_verdict(const nlohmann::json& status, std::time_t now) {
    if (const auto problem = status_file_problem(status, now))
        return {status_not_running, "the status file cannot be read: " + *problem};
    const json& run = member_or_null(status, key::service);
    const std::string state = text_at(run, key::state, "");
    // The recorded ends come before the age check. A stopped sync no longer rewrites its file, so
    // the age would soon hide the real reason behind "ended without a stop".
    if (state == status_json::run_state::start_failed) {
        return {status_not_running, "not running: the start at " + text_at(run, key::since) +
                                        " failed: " + text_at(run, key::reason, "reason unknown")};
    }
    if (state == status_json::run_state::stopped)
        return {status_not_running, "not running: sync stopped at " + text_at(run, key::since)};
    // The value is there: status_file_problem returned nullopt above, and it does so only when
    // file_age has a result for this `now`.
    const long long age = *file_age(status, now);
    // The limit itself still counts as running. With the test below, the file has to lie within
    // status_stale_seconds of the clock on either side.
    if (age > status_stale_seconds) {
        return {status_not_running, "not running: the file was last written " + age_text(age) +
                                        " (sync ended without a stop, or cannot write here)"};
    }
    // A running sync rewrites the file with this PC's clock, so one written
    // ahead of it is not being rewritten: the clock was set back since.
    if (age < -status_stale_seconds) {
        return {status_not_running, "not running: the file's time is " + common::duration_text(-age) +
                                        " ahead of this PC's clock (the clock was set back since, and sync "
                                        "is not rewriting the file)"};
    }
    std::vector<std::string> failing;
    std::vector<std::string> waiting;
    const json& terminals = *member(status, key::terminals);
    for (auto it = terminals.begin(); it != terminals.end(); ++it) {
        // A terminal can enter both lists, for instance when it is connecting for the first time
        // and has failed in a row. The failure then decides, as that list is looked at first.
        if (not_reached_yet(it.value())) waiting.push_back(it.key());
        for (const std::string& problem : terminal_problems(it.value(), status, now))
            failing.push_back(it.key() + " (" + problem + ")");
    }
    if (terminals.empty()) return {status_not_running, "not running: no terminal is watched"};
    if (!failing.empty()) {
        std::string list;
        // A terminal with two problems is named twice, as in "gate (the terminal), gate (its
        // uploads)".
        for (const auto& f : failing) list += (list.empty() ? "" : ", ") + f;
        return {status_failing, "running, but failing: " + list};
    }
    if (!waiting.empty()) {
        std::string list;
        for (const auto& w : waiting) list += (list.empty() ? "" : ", ") + w;
        // The third value marks the verdict as starting. The status stays healthy, and only the
        // sign in the table differs.
        return {status_healthy, "running, starting: " + list + " not reached yet", true};
    }
    return {status_healthy, "running: every terminal and its uploads work"};
}

// Fills exactly one of three results: missing, a problem in words, or a status that has passed
// status_file_problem. Callers have to look at the first two before they use the status.
StatusFile read_status_file(const std::filesystem::path& file, std::time_t now) {
    StatusFile read;
    std::error_code ec;
    const auto kind = std::filesystem::status(file, ec);
    // When the state of the path cannot be determined at all, this is false too, and the file is
    // reported as missing.
    if (!std::filesystem::exists(kind)) {
        read.missing = true;
        return read;
    }
    // Opening a FIFO would wait for a writer, and a folder reads as nothing.
    if (!std::filesystem::is_regular_file(kind)) {
        read.problem = "it is not a file";
        return read;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        read.problem = "it cannot be opened";
        return read;
    }
    // One byte more than allowed, so that a file of just the permitted size can be told from a
    // longer one without reading the rest of it.
    std::string text(status_file_max_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end before the buffer is full marks the stream as failed, which is normal here.
    // gcount tells how many bytes really arrived.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > status_file_max_bytes) {
        // Asked only for the message. If the size cannot be had, the limit is named instead.
        const auto size = std::filesystem::file_size(file, ec);
        read.problem = "it is " +
                       (ec ? std::string("larger than ") + std::to_string(status_file_max_bytes)
                           : std::to_string(size)) +
                       " bytes, more than the " + std::to_string(status_file_max_bytes) +
                       " bytes a status file of sync can be";
        return read;
    }
    // Nothing sync writes is nested deeper: past that the parser keeps
    // nothing, so a file of brackets does not cost memory for each, and
    // what held more than a count or a text is named by the check below.
    json parsed;
    try {
        parsed = json::parse(
            text, [](int depth, json::parse_event_t, json&) { return depth <= status_file_max_depth; });
    } catch (const json::parse_error& e) {
        read.problem =
            "it is not JSON: the file is cut off or was not written by sync (" + library_words(e) + ")";
        return read;
    } catch (const json::out_of_range& e) {  // a number past what a double holds
        read.problem = "it holds a number out of range (" + library_words(e) + ")";
        return read;
    }
    // Valid JSON is not enough: the content has to fit before it is handed on, and `status` stays
    // empty otherwise.
    if (auto problem = status_file_problem(parsed, now)) {
        read.problem = std::move(*problem);
        return read;
    }
    read.status = std::move(parsed);
    return read;
}

// Writes the report to `out` and returns the status of the verdict. A missing or unreadable file
// goes to `err` and counts as not running.
int print_status(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
    std::filesystem::path file = path;
    std::error_code ec;
    // The path is tried as given first. Only a relative one is looked for elsewhere, since an
    // absolute path already names its folder. The error code keeps exists from throwing.
    if (!std::filesystem::exists(file, ec) && file.is_relative()) {
        // The Windows service writes beside the program; an admin console starts in system32.
        try {
            const std::filesystem::path beside = common::executable_dir() / path;
            // If the program's folder cannot be found out, the exception is dropped and `file`
            // stays as given, so the search can go on.
            if (std::filesystem::exists(beside, ec)) file = beside;
        } catch (const std::exception&) {
        }
#ifndef _WIN32
        const std::filesystem::path installed = std::filesystem::path(installed_state_folder) / path;
        // `file` still equals `path` only if nothing was found beside the program, which therefore
        // comes before the installed folder.
        if (file == path && std::filesystem::exists(installed, ec)) file = installed;
#endif
    }
    // Taken once for reading, table and return value, so that a file near the age limit is not
    // judged in two ways within one run.
    const std::time_t now = std::time(nullptr);
    const StatusFile read = read_status_file(file, now);
    if (read.missing) {
        // Names the path as it was given, together with the places searched, rather than the last
        // one tried.
        err << sign(Severity::error) << " no " << path.string() << " here, beside the program"
#ifndef _WIN32
            << " or in " << installed_state_folder
#endif
            << ": sync is not running, or runs in another folder; run sync --status in the folder sync "
               "runs in (where its log.txt is)"
            << std::endl;
        return status_not_running;
    }
    if (!read.status) {
        err << sign(Severity::error) << " " << file.string()
            << " cannot be read: " << base::visible_text(read.problem) << file_note << std::endl;
        return status_not_running;
    }
    // Said only when the file was found in another folder than the one asked for, so the reader
    // knows which sync the table describes.
    if (file != path) out << "reading " << file.string() << "\n";
    out << status_table(*read.status, now) << std::flush;
    return status_verdict(*read.status, now).status;
}

}  // namespace syncsvc
