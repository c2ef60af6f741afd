// The console lines of a run, in one place, so that the preview prints the
// run's own forms.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "base/visible_text.hpp"
#include "roster/roster_download.hpp"
#include "zk/types.hpp"

namespace roster::lines {

// Each line is a sign character, a blank and the text.
struct Line {
    const char* sign;
    std::string text;
    std::string would = {};  // the preview's form: what a run would do

    std::string str() const { return std::string(sign) + " " + text; }
    std::string preview() const { return std::string(sign) + " [preview] " + would; }
};

inline const char* const sign_connected = u8"\u2705";
inline const char* const sign_deleted = u8"\U0001F5D1";
inline const char* const sign_updated = u8"\U0001F504";
inline const char* const sign_inserted = u8"\u2795";
inline const char* const sign_failed = u8"\u274C";
inline const char* const sign_completed = u8"\U0001F389";
inline const char* const sign_preview = u8"\U0001F50E";
inline const char* const sign_warning = u8"\u26A0";
inline const char* const sign_note = u8"\u2139";
inline const char* const sign_totals = u8"\U0001F4CB";

inline Line connected(const std::string& shown_address) {
    return {sign_connected, "Connected to ZKTeco device " + shown_address};
}
inline Line deleted(const zk::TerminalUser& user) {
    const std::string who = user.user_id + " - " + user.name;
    return {sign_deleted, "Deleted old user: " + who, "Would delete old user: " + who};
}
inline Line updated(const RosterEntry& entry) {
    const std::string who = entry.badge + " - " + entry.name;
    return {sign_updated, "Updated: " + who, "Would update: " + who};
}
inline Line inserted(const RosterEntry& entry) {
    const std::string who = entry.badge + " - " + entry.name;
    return {sign_inserted, "Inserted: " + who, "Would insert: " + who};
}
// A roster entry that could not be written, or that the preview finds the
// terminal client would refuse.
inline Line write_failed(bool update, const RosterEntry& entry, const std::string& description) {
    const std::string what = update ? "Update" : "Insert";
    return {sign_failed, what + " failed for " + entry.badge + ": " + description,
            what + " would fail for " + entry.badge + ": " + description};
}
inline Line error(const std::string& description) { return {sign_failed, "Error: " + description}; }
// After an error line when the run ended before it changed any user.
inline Line nothing_changed() { return {sign_note, "Nothing on the terminal was changed."}; }
// After the completed line of a run: what it did.
inline Line totals(int deleted, int updated, int inserted, int failed) {
    return {sign_totals, std::to_string(deleted) + " deleted, " + std::to_string(updated) + " updated, " +
                             std::to_string(inserted) + " inserted, " + std::to_string(failed) + " failed"};
}
// A roster that empties the terminal, or removes more than half of its users,
// is carried out as any other: the terminal mirrors the roster. But a
// mistyped INSPATH can answer [] or another account's roster, and every
// deletion takes the person's fingerprints and face with it: said before the
// first deletion (`would`: the preview's form) and again after the totals.
// nullopt for an ordinary roster.
inline std::optional<Line> large_deletion(std::size_t deletions, std::size_t machine_users,
                                          bool roster_empty) {
    const bool most = deletions >= 2 && deletions * 2 > machine_users;
    if (deletions == 0 || (!roster_empty && !most)) return std::nullopt;
    const std::string n = std::to_string(deletions);
    const std::string faces =
        ", with their fingerprints and faces. A wrong INSPATH can give the same answer: ";
    if (roster_empty) {
        return Line{sign_warning,
                    "The roster is empty: all " + n + " users on the terminal are deleted" + faces +
                        "check it if this is not meant.",
                    "The roster is empty: a run would delete all " + n + " users on the terminal" + faces +
                        "check it before a run."};
    }
    const std::string what = "The roster leaves out " + n + " of the terminal's " +
                             std::to_string(machine_users) + " users (more than half): ";
    return Line{sign_warning, what + "they are deleted" + faces + "check it if this is not meant.",
                what + "a run would delete them" + faces + "check it before a run."};
}
// After the totals of a run that made such deletions.
inline Line large_deletion_done(std::size_t deleted, bool roster_empty) {
    return {sign_warning,
            std::to_string(deleted) + (deleted == 1 ? " user was" : " users were") +
                " deleted because the roster " +
                (roster_empty ? "was empty" : "left out more than half of the terminal's users") +
                ": if that was not meant, correct INSPATH and run the tool again (their "
                "fingerprints and faces must be enrolled again)"};
}

// After an error line when no enable of the terminal was acknowledged.
inline Line may_still_be_disabled() {
    return {sign_warning,
            "The terminal may still be disabled: people may not be able to punch on it. Run the tool again, "
            "or enable the terminal from its menu or restart it."};
}

// Every line of the tools goes out here. Text from outside (the terminal's
// user ids and names, the roster's badges, names and cards, failure
// descriptions) may hold control bytes, which would act on the console: they
// are shown as escapes. What is written to the terminal is not touched.
inline void print(std::ostream& out, const std::string& line) {
    // Flushed per line: the operator watches a long run progress.
    out << base::visible_text(line) << std::endl;
}

}  // namespace roster::lines
