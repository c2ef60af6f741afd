/*
 * Takes one terminal from a TCP probe to live capture and gathers the findings as lines of one
 * CheckSection. check_terminal opens a single session and lends its connection to check_records
 * and check_clock, which add their lines to the same section. A terminal that cannot be reached or
 * gives no session ends the check early with the lines found so far; a failure later on still
 * leads to closing the session. The small helpers put fallback text in place of absent values, so
 * a terminal that reports little still yields whole lines.
 */
#include <optional>
#include <string>

#include "common/time_text.hpp"
#include "syncsvc/forward.hpp"
#include "syncsvc/site_check.hpp"
#include "syncsvc/workers.hpp"
#include "zk/client.hpp"

namespace syncsvc {
namespace {

// The fallback serves two cases: no date at all, and a date the formatter rejects by throwing, so
// one bad record cannot end the listing.
std::string time_text_or(const std::optional<zk::DateTime>& t, const std::string& fallback) {
    if (!t) return fallback;
    try {
        return common::format_time_text(*t);
    } catch (const std::exception&) {
        return fallback;
    }
}

std::string count_text(const std::optional<std::uint32_t>& n) { return n ? std::to_string(*n) : "?"; }

// The form the records were decoded in, by their width.
std::string record_form(std::size_t width) { return zk::describe_attendance_width(width); }

// Reads the whole log but lists only its newest end; pc_now is the yardstick for dates in the
// future. Failures other than UnsupportedError pass through to check_terminal, which reports them.
void check_records(zk::Connection& connection, CheckSection& section, const zk::DateTime& pc_now) {
    zk::AttendanceLog records;
    try {
        records = connection.read_attendance();
    } catch (const zk::UnsupportedError& e) {
        // A log this protocol cannot read: the other checks still tell something.
        section.fail(e.what(), "sync forwards this terminal's punches only as they happen (live capture)");
        // Ends only the record check: check_terminal goes on to the clock and live capture.
        return;
    }
    // Asked after the read, since the width is that of the records just decoded; a width of 0
    // leaves the form out of the text.
    const auto widths = connection.record_widths();
    const std::string differs = zk::count_difference(records);
    const std::string read = "attendance log read: " + std::to_string(records.size()) + " records" +
                             (differs.empty() ? "" : " (" + differs + ")") +
                             (widths.attendance ? ", " + record_form(widths.attendance) : "");
    if (differs.empty()) {
        section.ok(read);
    } else {
        section.warn(
            read,
            "the terminal's count of its records and its log disagree (a punch during the check adds "
            "one); sync uploads the records it read");
    }
    for (const std::string& text : connection.take_notices())
        section.warn(text, "sync logs the same notice on every backfill pass");
    // Comparing before subtracting keeps the unsigned difference from wrapping on a short log. If
    // the limit were 5, a log of 12 would start at index 7 and show records 8 to 12, while a log
    // of 3 would start at 0.
    const std::size_t first = records.size() > check_records_shown ? records.size() - check_records_shown : 0;

    for (std::size_t i = first; i < records.size(); ++i) {
        const zk::AttendanceRecord r = records[i];
        // The person sync uploads it under.
        const std::string who = record_person(r).value_or("?");
        const std::string what = "record " + std::to_string(i + 1) + ": user " + who + ", " +
                                 time_text_or(r.timestamp, "no real date") + ", punch " +
                                 (r.punch ? std::to_string(*r.punch) : "-") + ", verify " +
                                 (r.status ? std::to_string(*r.status) : "-");
        // The missing date must be ruled out first, as the next test dereferences it. That test
        // allows a record to lie up to a day (86400 s) after the PC's time: with the PC at noon,
        // noon tomorrow still passes and one second later is warned about. Old dates pass from the
        // year 2000 on.
        if (!r.timestamp) {
            section.warn(what, "the terminal stored an impossible date; check its clock and firmware");
        } else if (r.timestamp->year < 2000 || common::seconds_between(pc_now, *r.timestamp) > 86400) {
            section.warn(what + " (a date that cannot be right)", "check the terminal's clock");
        } else {
            section.info(what);
        }
    }
}

void check_clock(zk::Connection& connection, CheckSection& section) {
    const auto terminal_time = connection.read_time();
    // Taken right after the terminal's answer, so that little but the real offset enters the
    // difference.
    const zk::DateTime pc = common::now_local();
    if (!terminal_time) {
        section.fail("the terminal's clock holds no real date",
                     "set the terminal's date and time in its menu");
        return;
    }
    // Positive when the terminal is ahead of the PC: terminal 12:01:00 against PC 12:00:00 gives
    // 60, the reverse gives -60.
    const long long ahead = common::seconds_between(pc, *terminal_time);
    const std::string text =
        "clock: " + common::format_time_text(*terminal_time) + ", this PC " + common::format_time_text(pc) +
        (ahead == 0 ? " (the same)"
                    : " (" + common::duration_text(ahead) + (ahead > 0 ? " ahead)" : " behind)"));
    // The limits apply alike to a clock that is ahead or behind. Both comparisons are strict, so
    // an offset equal to a limit falls into the milder class.
    const long long off = ahead < 0 ? -ahead : ahead;
    if (off > clock_fail_seconds) {
        section.fail(text,
                     "set the terminal's date and time (its menu, or the vendor's software): punches are "
                     "uploaded with the terminal's time");
    } else if (off > clock_warn_seconds) {
        section.warn(text, "set the terminal's clock; punches are uploaded with the terminal's time");
    } else {
        section.ok(text);
    }
}

}  // namespace

CheckSection check_terminal(const std::string& ip, int port) {
    CheckSection section{"Terminal " + ip, {}};
    zk::ClientOptions options;
    options.address = ip;
    options.port = port;
    options.timeout_seconds = terminal_time_limit_seconds;
    options.read_only = true;
    const std::string where = "TCP port " + std::to_string(port) + " of " + ip;
    try {
        // Probing the bare port before opening a session tells a network problem from a protocol
        // one, so each gets its own advice. Only the reachable case goes on; the others return.
        switch (zk::probe_tcp(options)) {
            case zk::Reachability::reachable:
                section.ok(where + " accepts connections");
                break;
            case zk::Reachability::refused:
                section.fail(
                    where + " refuses connections: the host answers, but nothing listens there",
                    "check DEVICE_PORT (the terminal's menu shows its port, usually 4370) and that this "
                    "address is the terminal's");
                return section;
            case zk::Reachability::timed_out:
            case zk::Reachability::unreachable:
                section.fail(
                    where + " does not answer within " +
                        std::to_string(static_cast<int>(terminal_time_limit_seconds)) + " s",
                    "check that the terminal is on and on this network, its address in its menu, and "
                    "firewalls between this PC and it (a ping alone does not prove port " +
                        std::to_string(port) + " is open)");
                return section;
        }
    } catch (const std::exception& e) {
        section.fail(e.what(), "correct the address in DEVICE_IP");
        return section;
    }

    // Declared outside the try block so that the connection outlives it and the later steps and
    // the final close can use it.
    std::optional<zk::Connection> connection;
    try {
        connection.emplace(zk::Client(options).connect());
        section.ok("protocol session opened");
    } catch (const zk::UnsupportedError& e) {
        // This handler stands before the general one so that an unsupported session gets the
        // advice about the communication key.
        section.fail(e.what(), "set the terminal's communication key (comm key) to 0 in its menu");
        return section;
    } catch (const std::exception& e) {
        section.fail(std::string("protocol session not opened: ") + e.what(),
                     "check that this is an attendance terminal speaking this protocol on this port");
        return section;
    }
    // All steps share one try block: the first exception skips the rest, but lines already added
    // stay in the section and the close below still runs.
    try {
        const zk::TerminalIdentity identity = connection->read_identity();
        std::string text;
        // Absent values leave no gap: model A, no firmware and serial 7 give "model A, serial 7".
        auto add = [&text](const char* label, const std::optional<std::string>& value) {
            if (value) text += std::string(text.empty() ? "" : ", ") + label + " " + *value;
        };
        add("model", identity.model);
        add("firmware", identity.firmware);
        add("serial", identity.serial);
        add("platform", identity.platform);
        section.info(text.empty() ? "the terminal reports no model, firmware or serial number" : text);

        const zk::StorageCounts counts = connection->read_counts();
        section.info("stored: " + count_text(counts.users) + " users of " + count_text(counts.user_capacity) +
                     ", " + count_text(counts.records) + " records of " + count_text(counts.record_capacity));
        // Both counts must be known and the capacity above zero. Dividing before multiplying keeps
        // the product within 32 bits; a capacity of 100000 gives 90000, so the warning starts at
        // 90001 records.
        if (counts.records && counts.record_capacity && *counts.record_capacity > 0 &&
            *counts.records > *counts.record_capacity / 10 * 9) {
            section.warn(
                "the attendance log is over 90% full",
                "clear old records on the terminal once they are uploaded, or it stops storing punches");
        }

        const auto users = connection->read_users();
        const auto widths = connection->record_widths();
        section.ok("users read: " + std::to_string(users.size()) +
                   (widths.users ? ", " + std::to_string(widths.users) + "-byte records" : ""));
        check_records(*connection, section, common::now_local());
        check_clock(*connection, section);
        // Registration lasts as long as the connection; closing it unregisters.
        connection->start_live_capture();
        section.ok("live capture registered (and unregistered by closing the session)");
    } catch (const std::exception& e) {
        section.fail(e.what(), "look at the terminal, then run the check again; sync retries on its own");
    }
    try {
        connection->close();
    } catch (const std::exception&) {
        // Nothing was changed; a failed goodbye leaves nothing behind.
    }
    return section;
}

}  // namespace syncsvc
