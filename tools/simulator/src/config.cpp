// Reading a simulator configuration from JSON.
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "records.hpp"
#include "zksim/simulator.hpp"

namespace zksim {
namespace {

using nlohmann::json;

// A problem with the content of a document that did parse. load_config catches it apart from
// json::exception, so that its message gets the path in front but not "not valid JSON".
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads an optional integer. A missing key gives the fallback with no range check; a present one
// is compared as long long before the cast, so 65536 for a 16-bit field is refused instead of
// turning into 0. The caller must pass bounds that fit T. `where` names the array element in
// messages and is empty for top-level keys.
template <typename T>
T number(const json& obj, const char* key, T fallback, long long lo, long long hi, const std::string& where) {
    if (!obj.contains(key)) return fallback;
    const json& v = obj.at(key);
    if (!v.is_number_integer())
        throw ConfigError(where + "\"" + key + "\" must be an integer, got " + v.dump());
    long long n = v.get<long long>();
    if (n < lo || n > hi) {
        throw ConfigError(where + "\"" + key + "\" must be between " + std::to_string(lo) + " and " +
                          std::to_string(hi) + ", got " + std::to_string(n));
    }
    return static_cast<T>(n);
}

// Gives an empty string for a missing key, so callers that need a value must test for empty
// themselves. Integers are accepted too: a user_id written as 17 without quotes becomes "17".
std::string text(const json& obj, const char* key, const std::string& where) {
    if (!obj.contains(key)) return {};
    const json& v = obj.at(key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    throw ConfigError(where + "\"" + key + "\" must be a string, got " + v.dump());
}

// Reads the fields and separators in one chain and checks them afterwards. Blanks are not skipped
// while sp is read, so the character right after the day must be a space; a "T" there is refused.
// The day is only held to 1-31, so 2026-02-31 passes, as SimPunch allows. Leading zeros are not
// required.
SimTime parse_time(const std::string& s, const std::string& where) {
    SimTime t;
    char d1, d2, sp, c1, c2;
    std::istringstream in(s);
    in >> t.year >> d1 >> t.month >> d2 >> t.day >> std::noskipws >> sp >> std::skipws >> t.hour >> c1 >>
        t.minute >> c2 >> t.second;
    // `in` is tested first because the separator characters are uninitialised when the extraction
    // stopped early. Blanks after the seconds are accepted, other text is not.
    bool ok = in && (in >> std::ws).eof() && d1 == '-' && d2 == '-' && sp == ' ' && c1 == ':' && c2 == ':' &&
              t.year >= 2000 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
              t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
              t.second >= 0 && t.second <= 59;
    if (!ok)
        throw ConfigError(where + "\"time\" must be \"YYYY-MM-DD hh:mm:ss\" (years 2000-2099), got \"" + s +
                          "\"");
    return t;
}

// Accepts only the listed sizes. The list for the error message is built up during the search, so
// it is complete exactly when nothing matched: "72, 28" for the user width. A fallback goes
// through the same check.
std::size_t width(const json& doc, const char* key, std::size_t fallback,
                  std::initializer_list<std::size_t> allowed) {
    std::size_t v = number<std::size_t>(doc, key, fallback, 0, 1 << 20, "");
    std::string list;
    for (std::size_t a : allowed) {
        if (v == a) return v;
        list += (list.empty() ? "" : ", ") + std::to_string(a);
    }
    throw ConfigError(std::string("\"") + key + "\" must be one of " + list + ", got " + std::to_string(v));
}

// Appends the users to c. c.user_width must be final before the call, since the user_id rule for
// 28-byte records depends on it.
void read_users(const json& doc, SimulatorConfig& c) {
    if (!doc.contains("users")) return;
    if (!doc["users"].is_array()) throw ConfigError("\"users\" must be an array");
    std::size_t i = 0;
    for (const json& u : doc["users"]) {
        std::string where = "users[" + std::to_string(i++) + "]: ";
        if (!u.is_object()) throw ConfigError(where + "must be an object, got " + u.dump());
        SimUser user;
        user.uid = number<std::uint16_t>(u, "uid", 0, 1, 0xFFFF, where);
        // A missing uid comes back from number() as the fallback 0, which skips the lower bound of
        // 1, so absence needs its own check.
        if (!u.contains("uid")) throw ConfigError(where + "\"uid\" is missing");
        user.user_id = text(u, "user_id", where);
        if (user.user_id.empty()) throw ConfigError(where + "\"user_id\" is missing or empty");
        user.name = text(u, "name", where);
        user.privilege = number<std::uint8_t>(u, "privilege", 0, 0, 255, where);
        user.password = text(u, "password", where);
        user.group = number<std::uint8_t>(u, "group", 1, 0, 255, where);
        user.card = number<std::uint32_t>(u, "card", 0, 0, 0xFFFFFFFFll, where);
        if (user.user_id.size() > 9) throw ConfigError(where + "\"user_id\" has more than 9 characters");
        if (c.user_width == 28 && !is_narrow_user_id(user.user_id)) {
            throw ConfigError(
                where +
                "\"user_id\" must be a decimal number without leading zeros for user_width 28, got \"" +
                user.user_id + "\"");
        }
        // Each new user is compared with those already accepted, so the error names the later of
        // two entries with the same uid. The cost grows with the square of the number of users.
        for (const SimUser& other : c.users) {
            if (other.uid == user.uid)
                throw ConfigError(where + "uid " + std::to_string(user.uid) + " appears twice");
        }
        c.users.push_back(user);
    }
}

// Looser than read_users: uid may be 0 or missing, user_id may be empty, entries may repeat, and
// nothing requires a punch to belong to a configured user. The order of the file is kept.
void read_attendance(const json& doc, SimulatorConfig& c) {
    if (!doc.contains("attendance")) return;
    if (!doc["attendance"].is_array()) throw ConfigError("\"attendance\" must be an array");
    std::size_t i = 0;
    for (const json& a : doc["attendance"]) {
        std::string where = "attendance[" + std::to_string(i++) + "]: ";
        if (!a.is_object()) throw ConfigError(where + "must be an object, got " + a.dump());
        SimPunch p;
        p.uid = number<std::uint16_t>(a, "uid", 0, 0, 0xFFFF, where);
        p.user_id = text(a, "user_id", where);
        if (p.user_id.size() > 9) throw ConfigError(where + "\"user_id\" has more than 9 characters");
        if (!a.contains("time")) throw ConfigError(where + "\"time\" is missing");
        p.time = parse_time(text(a, "time", where), where);
        p.verify = number<std::uint8_t>(a, "verify", 1, 0, 255, where);
        p.punch = number<std::uint8_t>(a, "punch", 0, 0, 255, where);
        c.attendance.push_back(p);
    }
}

}  // namespace

// Looks at three widths, the users and the attendance; the other fields keep the defaults of
// SimulatorConfig. Problems with the content leave as std::runtime_error with the path in front,
// and no partly filled configuration is returned.
SimulatorConfig load_config(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path.string() + ": cannot open the simulator configuration");
    try {
        json doc = json::parse(in);
        if (!doc.is_object()) throw ConfigError("expected a JSON object at the top, got " + doc.dump());
        SimulatorConfig c;
        // The widths come before the users because read_users checks each user_id against
        // user_width.
        c.user_width = width(doc, "user_width", c.user_width, {72, 28});
        c.attendance_width = width(doc, "attendance_width", c.attendance_width, {40, 16, 49, 8});
        c.live_width = width(doc, "live_width", c.live_width, {32, 10});
        read_users(doc, c);
        read_attendance(doc, c);
        return c;
    } catch (const json::exception& e) {
        throw std::runtime_error(path.string() + ": not valid JSON: " + e.what());
    } catch (const ConfigError& e) {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
}

}  // namespace zksim
