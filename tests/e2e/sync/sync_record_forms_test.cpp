// The attendance forms seen in the field, end to end: terminals that store
// 49-byte records, 8-byte records (the person named through the user list),
// 40-byte records behind a 112-byte free-sizes block, a firmware that counts
// 0 records and refuses the read, a count that implies a width we do not
// read, and a count one above the records stored (a counter that drifted).
// One sync watches them all; `sync --check` reports each.
#include <algorithm>
#include <map>
#include <set>

#include "sync_fixture.hpp"
#include "zk/wire_constants.hpp"

namespace sync_e2e {
namespace {

constexpr int stored_records = 12;

enum class Form { extended49, slot8, long_block40, refused, unknown_width, drifted_count };

struct Terminal {
    Form form;
    const char* name;
};

const Terminal terminals[] = {
    {Form::extended49, "49-byte records, 112-byte free sizes"},
    {Form::slot8, "8-byte records"},
    {Form::long_block40, "40-byte records, 112-byte free sizes"},
    {Form::refused, "count 0, attendance read refused"},
    {Form::unknown_width, "a count implying 24-byte records"},
    {Form::drifted_count, "40-byte records, one more counted than stored"},
};

constexpr std::uint16_t missing_slot = 9;  // in no user record

// Slot i + 1 holds enrolment number 5000 + 7 * i: a slot taken for the person would show.
std::string enrolment_of(std::uint16_t slot) { return std::to_string(5000 + 7 * (slot - 1)); }

zksim::SimPunch stored_punch(int i) {
    const auto slot = static_cast<std::uint16_t>(i == 4 || i == 10 ? missing_slot : 1 + i % 3);
    return punch(slot, enrolment_of(slot), at(9, i, 30), 1, static_cast<std::uint8_t>(i % 4));
}

zksim::SimulatorConfig config_for(Form form) {
    zksim::SimulatorConfig config;
    for (std::uint16_t slot = 1; slot <= 3; ++slot) {
        config.users.push_back({slot, enrolment_of(slot), "U" + std::to_string(slot), 0, "", 1, 0});
    }
    for (int i = 0; i < stored_records; ++i) config.attendance.push_back(stored_punch(i));
    config.free_sizes_length = 112;
    if (form == Form::extended49) config.attendance_width = zk::wire::attendance_record_extended;
    if (form == Form::slot8) config.attendance_width = zk::wire::attendance_record_slot;
    if (form == Form::refused) {
        config.attendance_count_offset = -stored_records;
        config.refuse_attendance_read = true;
    }
    if (form == Form::unknown_width) config.attendance_count_offset = 20 - stored_records;  // 480 / 20 = 24
    if (form == Form::drifted_count) config.attendance_count_offset = 1;  // 13 divides no width into 480
    return config;
}

std::multiset<Upload> expected_uploads(Form form) {
    std::multiset<Upload> out;
    if (form == Form::refused || form == Form::unknown_width) return out;
    for (int i = 0; i < stored_records; ++i) {
        const zksim::SimPunch p = stored_punch(i);
        if (form == Form::slot8) {
            // The enrolment number from the user list, the slot where it lacks one;
            // no event code, since the record's flags byte has no known meaning.
            out.insert(upload_of(p, p.uid == missing_slot ? std::to_string(missing_slot) : p.user_id, false));
        } else {
            out.insert(upload_of(p, p.user_id));
        }
    }
    return out;
}

// The lines of the first pass after "connecting...", all but the uploads.
std::vector<std::string> expected_lines(Form form) {
    const std::string found = "found " + std::to_string(stored_records) + " records";
    switch (form) {
        case Form::extended49:
        case Form::long_block40:
        case Form::drifted_count:
            return {found};
        case Form::slot8:
            return {found,
                    "user slot 9 is not in the terminal's user list, so its punches are uploaded under the "
                    "slot number 9 instead of an enrolment number; check that the person is enrolled on "
                    "this terminal"};
        case Form::refused:
            return {
                "error: the terminal's attendance log cannot be read over this protocol: its firmware keeps "
                "the record count at 0 and refuses the attendance read (CMD_DATA_WRRQ answered with code "
                "2001)"};
        case Form::unknown_width:
            return {
                "error: unsupported record width 24: 480 record bytes for a count of 20 records; the widths "
                "read are 40, 16, 49 and 8"};
    }
    return {};
}

class SyncRecordForms : public SyncService {
protected:
    // 127.0.75.1, .2, ...: clear of the service, the width test's 127.0.74.x and the benchmark's 127.0.1.x.
    std::vector<std::string> start_all() {
        std::vector<std::string> addresses;
        int port = 0;
        for (std::size_t i = 0; i < std::size(terminals); ++i) {
            addresses.push_back("127.0.75." + std::to_string(i + 1));
            port = start_terminal(config_for(terminals[i].form), addresses.back(), port).port();
        }
        return addresses;
    }
};

TEST_F(SyncRecordForms, BackfillUploadsEveryFormWithItsPersonAndTime) {
    const std::vector<std::string> addresses = start_all();
    start_sync(env_for_terminals());
    std::size_t total = 0;
    for (const Terminal& t : terminals) total += expected_uploads(t.form).size();
    EXPECT_TRUE(service_->wait_for_requests(total, 60)) << service_->requests().size() << " of " << total;
    // The two terminals without uploads have logged their error by then, or soon.
    for (const std::string& ip : {addresses[3], addresses[4]}) {
        EXPECT_TRUE(wait_for("[" + ip + "] OLD_SYNC error: ", 30)) << output();
    }
    // The pass lines come after the last upload's answer.
    for (const std::string& ip : {addresses[0], addresses[1], addresses[2], addresses[5]}) {
        EXPECT_TRUE(wait_for("[" + ip + "] OLD_SYNC pass: ", 30)) << output();
    }
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    const std::string out = output();
    std::map<std::string, std::multiset<Upload>> received = uploads_by_terminal();
    for (std::size_t i = 0; i < std::size(terminals); ++i) {
        const std::string& ip = addresses[i];
        SCOPED_TRACE(ip + ": " + terminals[i].name);
        EXPECT_EQ(received[ip], expected_uploads(terminals[i].form));
        const std::string prefix = "[" + ip + "] OLD_SYNC ";
        std::vector<std::string> lines;
        for (const std::string& line : messages_starting(out, prefix)) {
            if (line.rfind(prefix + "-> ", 0) != 0) lines.push_back(line.substr(prefix.size()));
        }
        std::vector<std::string> expected = {"connecting..."};
        for (const std::string& line : expected_lines(terminals[i].form)) expected.push_back(line);
        ASSERT_GE(lines.size(), expected.size()) << out;
        // The error line carries the terminal's name between "error: " and the text.
        for (std::size_t k = 0; k < expected.size(); ++k) {
            if (expected[k].rfind("error: ", 0) == 0) {
                EXPECT_EQ(lines[k].rfind("error: terminal " + ip + ":", 0), 0u) << lines[k];
                EXPECT_NE(lines[k].find(expected[k].substr(7)), std::string::npos) << lines[k];
            } else {
                EXPECT_EQ(lines[k], expected[k]);
            }
        }
        // A count that differs from the records read is said in the pass line, and only then.
        const Form form = terminals[i].form;
        if (form == Form::refused || form == Form::unknown_width) continue;
        const std::string pass = form == Form::drifted_count
                                     ? "pass: 12 records (stored 13, read 12), 12 uploaded, 0 failed in "
                                     : "pass: 12 records, 12 uploaded, 0 failed in ";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.rfind(pass, 0) == 0; }),
                  1)
            << out;
    }
}

TEST_F(SyncRecordForms, CheckShowsTheFormOfEachLog) {
    start_all();
    start_sync(env_for_terminals("INSPATH=abc\nAPI_KEY=\n"), {}, {"--check"});
    const auto status = sync_->wait_exit(120);
    ASSERT_TRUE(status) << output();
    EXPECT_EQ(*status, 1) << output();  // two terminals' logs cannot be read
    const std::string parts[] = {
        u8"\u2705 attendance log read: 12 records, 49-byte records, read as the 40-byte form",
        "(their last 9 bytes have no known meaning)",
        u8"\u2705 attendance log read: 12 records, 8-byte records (user slot and time;",
        "persons named through the user list, no event code)",
        u8"\u26A0\uFE0F user slot 9 is not in the terminal's user list",
        u8"\u2705 attendance log read: 12 records, 40-byte records (enrolment number, time,",
        "stored: 3 users of 3000, 0 records of 200000",
        u8"\u274C terminal 127.0.75.4:",
        "its firmware keeps the record count at 0 and refuses the attendance read",
        u8"\u274C terminal 127.0.75.5:",
        "unsupported record width 24: 480 record bytes for a count of 20 records",
        "stored: 3 users of 3000, 13 records of 200000",
        u8"\u26A0\uFE0F attendance log read: 12 records (stored 13, read 12), 40-byte records (enrolment",
    };
    for (const std::string& part : parts) {
        EXPECT_NE(output().find(part), std::string::npos) << "missing '" << part << "' in:\n" << output();
    }
    // The refusing terminal's other checks still ran.
    const std::string out = output();
    const std::size_t refused = out.find("Terminal 127.0.75.4");
    ASSERT_NE(refused, std::string::npos) << out;
    EXPECT_NE(out.find("clock: ", refused), std::string::npos) << out;
}

}  // namespace
}  // namespace sync_e2e
