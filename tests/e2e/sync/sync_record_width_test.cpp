// The record width of a backfill read, end to end: terminals whose free-sizes
// block holds a right, a wrong or no record count, with an all-good log or
// one odd stored record, at both attendance widths. One sync watches them
// all, each row a terminal on an address of its own; every good record of
// the first pass must reach the service, except where the count implies the
// other width on both reads: the records refute it, and the read is refused
// rather than uploaded under made-up persons.
#include <algorithm>
#include <map>
#include <sstream>

#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

constexpr int stored_records = 10;  // 400 bytes at 40, 160 at 16: both widths divide either
constexpr int odd_index = 4;        // records before and after it

enum class Block { full, short_with_count, short_without_count };
enum class Count { right, off_by_one, other_width, zero, absent };
enum class Content { good, impossible_date, state_above_15, control_byte_in_user_id };

struct Row {
    Block block;
    Count count;
    Content content;
    std::size_t width;
};

// In the order of the enums, for the trace of a failing row.
const char* const block_names[] = {"full block", "36-byte block", "4-byte block"};
const char* const count_names[] = {"right count", "count off by one", "count implying the other width",
                                   "count 0", "no count"};
const char* const content_names[] = {"all good", "an impossible date", "a punch state above 15",
                                     "a control byte in a user id"};

std::vector<Row> table() {
    const std::pair<Block, Count> counts[] = {
        {Block::full, Count::right},
        {Block::full, Count::off_by_one},
        {Block::full, Count::other_width},
        {Block::full, Count::zero},
        {Block::short_with_count, Count::right},
        {Block::short_with_count, Count::off_by_one},
        {Block::short_without_count, Count::absent},
    };
    std::vector<Row> rows;
    for (std::size_t width : {40u, 16u}) {
        for (const auto& [block, count] : counts) {
            for (Content content : {Content::good, Content::impossible_date, Content::state_above_15,
                                    Content::control_byte_in_user_id}) {
                // A 16-byte record has no user id text.
                if (width == 16 && content == Content::control_byte_in_user_id) continue;
                rows.push_back({block, count, content, width});
            }
        }
    }
    return rows;
}

zksim::SimPunch stored_punch(int i, Content content) {
    zksim::SimPunch p = punch(static_cast<std::uint16_t>(i + 1), std::to_string(1001 + i), at(8, i, 0), 1,
                              static_cast<std::uint8_t>(i % 4));
    if (i != odd_index) return p;
    if (content == Content::impossible_date) p.time = {2026, 2, 31, 8, i, 0};
    if (content == Content::state_above_15) p.punch = 17;
    if (content == Content::control_byte_in_user_id) p.user_id = "10\x01";
    return p;
}

zksim::SimulatorConfig terminal_for(const Row& row) {
    zksim::SimulatorConfig config;
    config.attendance_width = row.width;
    for (int i = 0; i < stored_records; ++i) config.attendance.push_back(stored_punch(i, row.content));
    if (row.block == Block::short_with_count) config.free_sizes_length = 36;  // ends after the count @32
    if (row.block == Block::short_without_count) config.short_free_sizes = true;
    const long long bytes = stored_records * static_cast<long long>(row.width);
    switch (row.count) {
        case Count::right:
        case Count::absent:
            break;
        case Count::off_by_one:
            config.attendance_count_offset = 1;
            break;
        case Count::other_width:  // 25 records of 16 bytes for 400, 4 of 40 for 160
            config.attendance_count_offset = bytes / (row.width == 40 ? 16 : 40) - stored_records;
            break;
        case Count::zero:
            config.attendance_count_offset = -stored_records;
            break;
    }
    return config;
}

bool refused(const Row& row) { return row.count == Count::other_width; }

// What the service must receive from a row's first pass: every good record,
// and the odd one where it can be forwarded (a date that is none cannot).
std::multiset<Upload> expected_uploads(const Row& row) {
    std::multiset<Upload> out;
    if (refused(row)) return out;
    for (int i = 0; i < stored_records; ++i) {
        const zksim::SimPunch p = stored_punch(i, row.content);
        if (i == odd_index && row.content == Content::impossible_date) continue;
        out.insert(upload_of(p, p.user_id));
    }
    return out;
}

// The notice of the read, after "OLD_SYNC "; empty for an all-good log.
std::string expected_notice(const Row& row) {
    const std::string head = "1 of 10 attendance records look odd; the first, record 5, has ";
    switch (row.content) {
        case Content::good:
            return "";
        case Content::impossible_date:
            return head + "an impossible date (2026-02-31 08:04:00)";
        case Content::state_above_15:
            return head + "punch state 17, above 15";
        case Content::control_byte_in_user_id:
            return head + "a control byte (0x01) in its user id";
    }
    return "";
}

// What the pass line says of a count that differs from the 10 records read.
std::string count_note(const Row& row) {
    const long long count = stored_records + terminal_for(row).attendance_count_offset;
    if (row.count == Count::right || row.count == Count::absent) return "";
    return " (stored " + std::to_string(count) + ", read " + std::to_string(stored_records) + ")";
}

// The terminal's own lines with their times, to show where a pass fell short.
std::string lines_with(const std::string& output, const std::string& tag) {
    std::string out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.find(tag) != std::string::npos) out += line + "\n";
    }
    return out;
}

// Under Wine, TLS set-ups on many threads at once now and then fail inside
// Wine's own schannel: it keeps its handles in a table without a lock, and
// says so on its error channel ("schan_alloc_handle ... is in the free
// list"), one line per upload it fails; the next pass sends that record
// again. An upload that failed as the secure channel failing is allowed only
// as often as Wine said that: a certificate refused for a real reason has
// the same words but no such line, and no other program has these lines.
constexpr const char* wine_tls_fault = "err:secur32:schan_alloc_handle";

std::size_t failures_with(const std::string& output, const std::string& ip, const std::string& words) {
    const auto errors = messages_starting(output, "[" + ip + "] post_event error: ");
    return static_cast<std::size_t>(std::count_if(errors.begin(), errors.end(), [&](const std::string& e) {
        return e.find(words) != std::string::npos;
    }));
}

std::size_t secure_channel_failures(const std::string& output, const std::string& ip) {
    return failures_with(output, ip, "the secure connection to the service could not be set up");
}

// Under Wine the first TLS requests of this many workers at once were seen
// to take longer than the 10 s upload limit, though the service answers at
// once; the next pass sends such a record again. That slowness is Wine's:
// an upload that timed out is allowed under Wine only.
std::size_t wine_timeouts(const std::string& output, const std::string& ip) {
    if (!e2e::target_is_windows()) return 0;
    return failures_with(output, ip, "post_event error: no answer from the service within 10 s");
}

std::string describe(const Row& row) {
    return std::to_string(row.width) + "-byte records, " + block_names[static_cast<int>(row.block)] + ", " +
           count_names[static_cast<int>(row.count)] + ", " + content_names[static_cast<int>(row.content)];
}

TEST_F(SyncService, BackfillUploadsEveryGoodRecordWhateverTheCountAndOneOddRecord) {
    const std::vector<Row> rows = table();
    // 127.0.74.1, .2, ...: clear of 127.0.0.1 (the service) and of the scale benchmark's 127.0.1.x.
    std::vector<std::string> addresses;
    int port = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        addresses.push_back("127.0.74." + std::to_string(i + 1));
        port = start_terminal(terminal_for(rows[i]), addresses.back(), port).port();
    }
    if (e2e::target_is_windows()) ::setenv("WINEDEBUG", "-all,err+secur32", 1);  // see wine_tls_fault
    start_sync(env_for_terminals());

    // Every terminal's first pass ends with its summary line, or its error.
    const auto passes_done = [&] {
        const std::string out = output();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string end = refused(rows[i]) ? "] OLD_SYNC error: " : "] OLD_SYNC pass: ";
            if (out.find("[" + addresses[i] + end) == std::string::npos) return false;
        }
        return true;
    };
    // Not fatal: the rows below say which terminals fell short.
    EXPECT_TRUE(e2e::poll_until(120, passes_done)) << "not every terminal finished its first pass";
    ASSERT_EQ(interrupt_and_wait(12), 0) << output();

    std::map<std::string, std::multiset<Upload>> received = uploads_by_terminal();
    const std::string out = output();
    std::size_t lost_to_wine_tls = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& ip = addresses[i];
        SCOPED_TRACE(ip + ": " + describe(rows[i]));
        const std::multiset<Upload> expected = expected_uploads(rows[i]);
        const std::size_t tls_failed = secure_channel_failures(out, ip);
        lost_to_wine_tls += tls_failed;
        const std::size_t failed = tls_failed + wine_timeouts(out, ip);
        if (failed == 0) {
            EXPECT_EQ(received[ip], expected) << lines_with(out, "[" + ip + "]");
        } else {  // what arrived is right, and each record that did not was one of those failures
            EXPECT_TRUE(
                std::includes(expected.begin(), expected.end(), received[ip].begin(), received[ip].end()))
                << lines_with(out, "[" + ip + "]");
            EXPECT_EQ(received[ip].size() + failed, expected.size()) << lines_with(out, "[" + ip + "]");
        }
        const std::string prefix = "[" + ip + "] OLD_SYNC ";
        const auto lines = messages_starting(out, prefix);
        if (refused(rows[i])) {
            // One line names the count, the bytes and the odd records at both widths.
            const std::size_t other = rows[i].width == 40 ? 16 : 40;
            const std::string counted = std::to_string(stored_records * rows[i].width / other);
            ASSERT_GE(lines.size(), 2u) << lines_with(out, "[" + ip + "]");
            EXPECT_EQ(lines[0], prefix + "connecting...");
            const std::string& error = lines[1];
            EXPECT_EQ(error.rfind(prefix + "error: terminal " + ip + ":", 0), 0u) << error;
            for (const std::string& part :
                 {std::to_string(stored_records * rows[i].width) + " record bytes with a second count of " +
                      counted + " records (width " + std::to_string(other) + "), but the records refute it: ",
                  " look odd at width " + std::to_string(rows[i].width), std::string("check its firmware")}) {
                EXPECT_NE(error.find(part), std::string::npos) << part << "\n" << error;
            }
            continue;
        }
        // The notice of an odd record comes right after the count, once.
        std::vector<std::string> expected_head = {prefix + "connecting...", prefix + "found 10 records"};
        if (const std::string notice = expected_notice(rows[i]); !notice.empty())
            expected_head.push_back(prefix + notice);
        const std::size_t head_size = std::min(lines.size(), expected_head.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head_size)),
                  expected_head);
        // The rest are uploads, no error and no second notice, then the pass's summary.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(prefix + "pass: 10 records" + count_note(rows[i]) + ", ", 0), 0u)
            << lines.back();
        for (std::size_t k = head_size; k + 1 < lines.size(); ++k)
            EXPECT_EQ(lines[k].rfind(prefix + "-> ", 0), 0u) << lines[k];
    }
    EXPECT_LE(lost_to_wine_tls, e2e::count_of(out, wine_tls_fault))
        << "uploads failed as the secure channel failing beyond those Wine's own TLS layer reported";
}

}  // namespace
}  // namespace sync_e2e
