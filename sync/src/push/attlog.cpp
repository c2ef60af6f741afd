/*
 * Reads the text body of an attendance upload into punches. parse_attlog cuts the body into lines,
 * and read_line turns each into a record or a reason why it is none; both are kept with their line
 * number. One bad line therefore does not spoil the others, while too many lines refuse the whole
 * body.
 */
#include "syncsvc/push/attlog.hpp"

#include <optional>

#include "base/date_time.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace syncsvc::push {
namespace {

// How much of a bad field a reason quotes: enough to recognise it.
constexpr std::size_t quoted_field_bytes = 40;

std::string quoted(const std::string& field) {
    return "'" + base::utf8_prefix(field, quoted_field_bytes) + "'";
}

// Empty fields are kept so that positions hold: "7", tab, tab, "0" gives three fields, the middle
// one empty. An empty line gives one empty field.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
        at = tab + 1;
    }
}

// Does not check bounds: the caller must make sure that at + n is within s, and keep n small
// enough for an int. After a false return, out may hold the digits read so far.
bool digits_at(const std::string& s, std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD HH:MM:SS" naming a real date and time of years 1 to 9999.
std::optional<zk::DateTime> parse_time(const std::string& s) {
    // The length is tested first, which makes the fixed positions here and in the digits_at calls
    // below valid.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    zk::DateTime t;
    if (!digits_at(s, 0, 4, t.year) || !digits_at(s, 5, 2, t.month) || !digits_at(s, 8, 2, t.day) ||
        !digits_at(s, 11, 2, t.hour) || !digits_at(s, 14, 2, t.minute) || !digits_at(s, 17, 2, t.second))
        return std::nullopt;
    // Four digits also allow the year 0000, which is refused here.
    if (t.year < 1 || !base::is_real_date_time(t)) return std::nullopt;
    return t;
}

// An empty field is absent; otherwise up to 9 digits (no sign: states and
// methods are small codes).
bool parse_code(const std::string& s, std::optional<int>& out) {
    if (s.empty()) return true;
    // Nine digits reach 999999999, which fits a 32-bit int; ten could overflow it in digits_at.
    if (s.size() > 9) return false;
    int value = 0;
    if (!digits_at(s, 0, s.size(), value)) return false;
    out = value;
    return true;
}

// The punch of one line, or why it is none.
std::variant<zk::AttendanceRecord, std::string> read_line(const std::string& line) {
    const std::vector<std::string> fields = split_tabs(line);
    if (fields.size() < min_attlog_fields)
        return std::to_string(fields.size()) + " fields, at least " + std::to_string(min_attlog_fields) +
               " expected (PIN, time, state, verify)";
    zk::AttendanceRecord record;
    const std::string pin = base::trim(fields[0]);
    if (pin.empty()) return std::string("no PIN");
    if (pin.size() > max_pin_bytes) return "PIN " + quoted(pin) + " is longer than a PIN can be";
    record.user_id = pin;
    record.timestamp = parse_time(fields[1]);
    if (!record.timestamp) return "time " + quoted(fields[1]) + " is no date and time YYYY-MM-DD HH:MM:SS";
    // The state field goes to record.punch and the verify field to record.status. Fields after the
    // fourth are not looked at.
    if (!parse_code(fields[2], record.punch)) return "state " + quoted(fields[2]) + " is no number";
    if (!parse_code(fields[3], record.status)) return "verify " + quoted(fields[3]) + " is no number";
    return record;
}

}  // namespace

std::variant<AttlogBatch, AttlogTooLong> parse_attlog(const std::string& body) {
    AttlogBatch batch;
    std::size_t number = 0;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(at, end - at);
        // For a last line without a newline this steps past the end of the body, which ends the
        // loop.
        at = end + 1;
        // Counted before blank lines are skipped, so the number is the line's place in the body as
        // sent.
        ++number;
        // A carriage return left on a four-field line would stick to the verify field and make
        // parse_code refuse it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (base::trim(line).empty()) continue;
        // Tested only when another line that is not blank turns up, so blank lines at the end
        // cannot make a full batch too long.
        if (batch.lines() == max_attlog_lines) return AttlogTooLong{};
        auto read = read_line(line);
        if (auto* record = std::get_if<zk::AttendanceRecord>(&read)) {
            batch.punches.push_back({number, std::move(*record)});
        } else {
            batch.unreadable.push_back({number, std::move(std::get<std::string>(read))});
        }
    }
    return batch;
}

}  // namespace syncsvc::push
