// The record width of a dataset: from the count where it decides, else from
// which width gives plausible records.
#include "codec/record_width.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/attendance_codec.hpp"
#include "codec/time_codec.hpp"
#include "codec/user_codec.hpp"
#include "test_support.hpp"

namespace zk::test {
namespace {

using codec::RecordKind;

// Stores the low byte first, whatever the byte order of the host. Nothing checks the range, so at
// + 1 must lie inside the record.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The low half goes first, so 0x12345678 is stored as 78 56 34 12. The offset need not be aligned:
// the 40-byte record has its time at 27.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// Writes no closing NUL. The builders rely on their zero-filled records for that, and a text
// longer than its field would run on into the next one.
void put_text(Bytes& b, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), b.begin() + at);
}

// Record layouts of docs/protocol.md §9.1, §9.2, §10.1 and §10.2, written field by field.
Bytes attendance40(std::uint16_t uid, const std::string& user_id, const DateTime& t, std::uint8_t verify,
                   std::uint8_t punch) {
    // Bytes not set below stay zero, which also ends the user id at 2. The verify byte and the
    // punch state stand on either side of the time, at 26 and 31, so the time occupies 27 to 30.
    Bytes r(40, 0);
    put16(r, 0, uid);
    put_text(r, 2, user_id);
    r[26] = verify;
    put32(r, 27, codec::encode_packed_time(t));
    r[31] = punch;
    r[36] = 0xFF;
    return r;
}
Bytes attendance16(std::uint32_t user, const DateTime& t, std::uint8_t punch, std::uint8_t verify,
                   std::uint32_t work_code = 0) {
    // The user is a 32-bit number here, not text. Punch comes before verify in the parameters as
    // in the bytes, the reverse of attendance40, and both are std::uint8_t, so swapped arguments
    // would compile unnoticed.
    Bytes r(16, 0);
    put32(r, 0, user);
    put32(r, 4, codec::encode_packed_time(t));
    r[8] = punch;
    r[9] = verify;
    put32(r, 12, work_code);
    return r;
}
Bytes attendance49(std::uint16_t uid, const std::string& user_id, const DateTime& t, std::uint8_t verify,
                   std::uint8_t punch, const std::function<std::uint8_t(int)>& tail) {
    // The first 40 bytes are exactly those of attendance40, so offsets that hold for that layout
    // hold here too. The tail function gets the position 0 to 8 within the extra bytes, not the
    // offset in the record.
    Bytes r = attendance40(uid, user_id, t, verify, punch);
    for (int k = 0; k < 9; ++k) r.push_back(tail(k));
    return r;
}
// Byte 3 is left at zero on purpose: the plausibility check at this width calls a record odd when
// that byte is set.
Bytes attendance8(std::uint16_t uid, std::uint8_t flags, const DateTime& t) {
    Bytes r(8, 0);
    put16(r, 0, uid);
    r[2] = flags;
    put32(r, 4, codec::encode_packed_time(t));
    return r;
}
Bytes user72(std::uint16_t uid, std::uint8_t privilege, const Bytes& password, const std::string& name,
             std::uint32_t card, const std::string& user_id) {
    // The name goes from 11 to 34 and must leave its last byte NUL to be plausible, so at most 23
    // bytes of name fit. The card number follows directly at 35.
    Bytes r(72, 0);
    put16(r, 0, uid);
    r[2] = privilege;
    // The password has eight bytes, 3 to 10, and may fill them without a NUL. A longer one would
    // reach the name's bytes.
    std::copy(password.begin(), password.end(), r.begin() + 3);
    put_text(r, 11, name);
    put32(r, 35, card);
    r[39] = 1;
    put_text(r, 48, user_id);
    return r;
}
Bytes user28(std::uint16_t uid, std::uint8_t privilege, const std::string& password, const std::string& name,
             std::uint32_t user_number) {
    // The password has five bytes here, 3 to 7, before the name at 8. The user id is a 32-bit
    // number at 24, where the 72-byte record stores text at 48.
    Bytes r(28, 0);
    put16(r, 0, uid);
    r[2] = privilege;
    put_text(r, 3, password);
    put_text(r, 8, name);
    r[21] = 1;
    put32(r, 24, user_number);
    return r;
}
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Spreads times over a day and over days while keeping them real dates; it is not calendar
// arithmetic. The month and year never change, and the day advances by whole blocks of 1440
// minutes from the start, not by passing midnight.
DateTime minutes_after(const DateTime& start, int minutes) {
    DateTime t = start;
    t.minute += minutes % 60;
    t.hour += minutes / 60 % 24;
    t.day += minutes / 1440 % 28;
    // The comma keeps both changes under the one condition. From 17:50 with 20 minutes added,
    // minute 70 becomes 10 and the hour becomes 18.
    if (t.minute >= 60) t.minute -= 60, ++t.hour;
    if (t.hour >= 24) t.hour -= 24;
    // This folds the start day as well: a start on the 30th gives the 2nd even with 0 minutes
    // added. Starts from 1 to 28 stay within 1 to 28, which exists in each month.
    if (t.day > 28) t.day -= 28;
    return t;
}

// A family of records of one kind and width, made on demand from an index. The tests take as many
// as they need to reach a chosen byte total.
struct Population {
    const char* name;
    RecordKind kind;
    std::size_t width;
    // Must return exactly width bytes, and the same bytes for the same index: tests build the last
    // record a second time and compare it with the one read back from the dataset.
    std::function<Bytes(int)> record;
};

// Records as real terminals keep them, in the variety the field shows.
const Population populations[] = {
    {"attendance 40, user_id = slot", RecordKind::attendance, 40,
     [](int i) {
         // Slots and ids count up together while the verify byte cycles through 0 to 2 and the
         // punch state through 0 to 5, all within the limit of 15 for a punch state.
         return attendance40(static_cast<std::uint16_t>(i + 1), std::to_string(i + 1),
                             minutes_after({2024, 3, 1, 7, 0, 0}, 7 * i), static_cast<std::uint8_t>(i % 3),
                             static_cast<std::uint8_t>(i % 6));
     }},
    {"attendance 40, nine-digit user_ids, large slots", RecordKind::attendance, 40,
     [](int i) {
         // Slots from 40000 up set the high bit of the 16-bit field. Index 331 is the last that
         // fits in it, as 40000 + 77 * 331 is 65487; the tests here stay below 100 records of this
         // form.
         return attendance40(static_cast<std::uint16_t>(40000 + 77 * i), "99911" + std::to_string(1000 + i),
                             minutes_after({2018, 6, 25, 17, 50, 35}, i), 1,
                             static_cast<std::uint8_t>(i % 2));
     }},
    {"attendance 40, letters, clock reset to 2000", RecordKind::attendance, 40,
     [](int i) {
         // Four persons repeat, so slots and ids do not identify a record. Record 0 has the packed
         // time 0, which is still plausible at width 40, although a time of 0 is odd at width 8.
         return attendance40(static_cast<std::uint16_t>(3 + i % 4), "A" + std::to_string(i % 4),
                             minutes_after({2000, 1, 1, 0, 0, 0}, i), 15, 0);
     }},
    {"attendance 40, golden A16", RecordKind::attendance, 40, [](int) { return a16; }},
    {"attendance 16, small user numbers", RecordKind::attendance, 16,
     [](int i) {
         // The work code is left at 0, so the last four bytes of these records are zero, and read
         // at width 8 they give a time of 0.
         return attendance16(static_cast<std::uint32_t>(1 + i % 30),
                             minutes_after({2024, 3, 1, 7, 0, 0}, 7 * i), static_cast<std::uint8_t>(i % 6),
                             static_cast<std::uint8_t>(i % 3));
     }},
    {"attendance 16, eight-digit user numbers, work codes", RecordKind::attendance, 16,
     [](int i) {
         // The work code equals the index, so it is small. Read as a time at width 8 it falls on
         // 2000-01-01 with flags 0, which is one of the signs of a wrong width.
         return attendance16(11224488u + static_cast<std::uint32_t>(i),
                             minutes_after({2031, 12, 30, 23, 0, 0}, i), 1, 15,
                             static_cast<std::uint32_t>(i));
     }},
    {"attendance 16, clock reset to 2000", RecordKind::attendance, 16,
     [](int i) {
         // The clock starts at second 1, and the user numbers run from 1 to 3, so no record looks
         // like a zeroed one.
         return attendance16(static_cast<std::uint32_t>(1 + i % 3), minutes_after({2000, 1, 1, 0, 0, 1}, i),
                             0, 1);
     }},
    {"users 72, short fields", RecordKind::users, 72,
     [](int i) {
         // User ids start at 101 while slots start at 1, so reading the one field in place of the
         // other would show.
         return user72(static_cast<std::uint16_t>(i + 1), 0, text_bytes("12"),
                       "User " + std::to_string(i + 1), 0, std::to_string(101 + i));
     }},
    {"users 72, roster names, cards, administrators", RecordKind::users, 72,
     [](int i) {
         // Each third record is an administrator with privilege 14, and names and passwords
         // alternate. One name has bytes above 0x7F, which are allowed in a name though not in a
         // user id; the other is 22 bytes long and leaves room for its NUL.
         return user72(static_cast<std::uint16_t>(1000 + i), i % 3 ? 0 : 14,
                       i % 2 ? text_bytes("123456") : Bytes{},
                       i % 2 ? "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m" : "Bartholomew Fitzgerald",
                       12345678u + 7u * i, std::to_string(11224488 + i));
     }},
    {"users 72, full fields, no name", RecordKind::users, 72,
     [](int i) {
         // The extremes that must still pass: privilege 15, a password filling its eight bytes
         // with no NUL, an empty name and a card number of all ones.
         return user72(static_cast<std::uint16_t>(1 + i), 0x0F, text_bytes("87654321"), "", 0xFFFFFFFFu,
                       "9" + std::to_string(10000000 + i));
     }},
    {"users 72, golden A12 with password leftovers", RecordKind::users, 72, [](int) { return a12; }},
    {"users 28, short fields", RecordKind::users, 28,
     [](int i) {
         return user28(static_cast<std::uint16_t>(i + 1), 0, "12", "Ann",
                       static_cast<std::uint32_t>(100 + i));
     }},
    {"users 28, full fields, user number = slot", RecordKind::users, 28,
     [](int i) {
         // Password and name touch here: the five digits fill 3 to 7 and the name starts at 8 with
         // no NUL between them.
         return user28(static_cast<std::uint16_t>(i + 1), 1, "54321", "Johannes",
                       static_cast<std::uint32_t>(i + 1));
     }},
    {"users 28, empty fields, large numbers", RecordKind::users, 28,
     [](int i) { return user28(static_cast<std::uint16_t>(500 + i), 14, "", "", 4000000000u + i); }},
};

// The forms seen in the field since: 49 bytes (the 40-byte layout, then 9
// bytes nobody has seen, so several fills) and 8 bytes (as the real ones).
const Population field_forms[] = {
    {"attendance 49, user_id = slot, zero tail", RecordKind::attendance, 49,
     [](int i) {
         // With a zero tail, the extra bytes could be taken for unused fields of some other
         // layout, so this fill tests a tail with no mark of its own.
         return attendance49(static_cast<std::uint16_t>(i + 1), std::to_string(i + 1),
                             minutes_after({2024, 3, 1, 7, 0, 0}, 7 * i), 15,
                             static_cast<std::uint8_t>(i % 6), [](int) { return std::uint8_t{0}; });
     }},
    {"attendance 49, nine-digit user_ids, tail of 0xFF", RecordKind::attendance, 49,
     [](int i) {
         return attendance49(static_cast<std::uint16_t>(40000 + 77 * i), "99911" + std::to_string(1000 + i),
                             minutes_after({2022, 6, 25, 17, 50, 35}, i), 1, static_cast<std::uint8_t>(i % 2),
                             [](int) { return std::uint8_t{0xFF}; });
     }},
    {"attendance 49, letters, varying tail", RecordKind::attendance, 49,
     [](int i) {
         // The tail changes with the record and with the position: record 1 starts with 31, 48,
         // 65. The cast keeps the low byte once the sum passes 255. The index is captured by value
         // for the inner function.
         return attendance49(static_cast<std::uint16_t>(3 + i % 4), "A" + std::to_string(i % 4),
                             minutes_after({2020, 1, 1, 0, 0, 0}, i), 4, 0,
                             [i](int k) { return static_cast<std::uint8_t>(i * 31 + k * 17); });
     }},
    {"attendance 8, the real records' slots and flags", RecordKind::attendance, 8,
     [](int i) {
         // Slot 7 would pass as a punch state when it lands on one at width 16, but 123 would not,
         // so the mix is what gives the wrong reading away.
         return attendance8(i % 3 == 0 ? 7 : 123, 0x28, minutes_after({2016, 1, 1, 19, 2, 0}, i));
     }},
    {"attendance 8, flags 0x08, slots 1 to 40", RecordKind::attendance, 8,
     [](int i) {
         // The slots come out of order: 21, 28, 35, 2 for the first four. As 7 and 40 share no
         // factor, all 40 slots occur before one repeats.
         return attendance8(static_cast<std::uint16_t>(1 + (i * 7 + 20) % 40), 0x08,
                            minutes_after({2019, 11, 30, 6, 0, 0}, 3 * i));
     }},
    {"attendance 8, slots in the thousands, clock reset to 2000", RecordKind::attendance, 8,
     [](int i) {
         // The clock starts on January 2, and the flags are not 0, so these records keep clear of
         // the check that treats flags 0 with a time on 2000-01-01 as odd.
         return attendance8(static_cast<std::uint16_t>(1000 + 13 * i), 0x28,
                            minutes_after({2000, 1, 2, 0, 0, 0}, i));
     }},
};

// A population by its name, so a test reads what it uses.
const Population& population(std::string_view name) {
    // The comparison is by text, since one side is a string_view. Both tables outlive the tests,
    // so callers may keep the reference. The two populations defined after this function are in
    // neither table and are used directly.
    for (const Population& p : populations) {
        if (p.name == name) return p;
    }
    for (const Population& p : field_forms) {
        if (p.name == name) return p;
    }
    // A misspelt name ends the test with a message instead of handing back some other population.
    throw std::logic_error("no population named " + std::string(name));
}

// 8-byte records of a small site read as plausible 16-byte ones (a slot
// lands on the punch state), 16-byte records with a work code on every punch
// as plausible 8-byte ones (the work code lands on the time).
const Population small_site8{"attendance 8, slots 1 to 9", RecordKind::attendance, 8, [](int i) {
                                 // Two of these make one 16-byte record: the second slot lands on
                                 // byte 8, the punch state. Slots 1 to 9 stay under the limit of
                                 // 15, so that reading looks sound too.
                                 return attendance8(static_cast<std::uint16_t>(1 + i % 9), 0x28,
                                                    minutes_after({2017, 5, 2, 8, 0, 0}, 5 * i));
                             }};
const Population work_codes16{
    "attendance 16, a six-digit work code on every punch", RecordKind::attendance, 16, [](int i) {
        // A work code of 100000 read as a time is 2000-01-02 03:46:40. Codes below 86400 would
        // fall on 2000-01-01 and, with flags 0, be called odd at width 8, which would end the
        // ambiguity this population exists for.
        return attendance16(static_cast<std::uint32_t>(500 + i), minutes_after({2024, 3, 1, 7, 0, 0}, i), 0,
                            1, 100000u + static_cast<std::uint32_t>(i));
    }};

// Joins records 0 to n - 1 with nothing between them, so the result has n * width bytes. With n of
// 0 it is empty.
Bytes records_of(const Population& p, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) {
        // Kept in a variable because the generator returns a new object per call, and begin and
        // end must come from the same one.
        Bytes r = p.record(i);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Pairs 40 with 16 and 72 with 28. Widths 49 and 8 would also get 40 as their partner, but the
// callers pass only members of populations, which has neither.
std::size_t other_width(const Population& p) {
    if (p.kind == RecordKind::attendance) return p.width == 40 ? 16 : 40;
    return p.width == 72 ? 28 : 72;
}

// The width as the session finds it, asking for the count once more where the rule asks.
std::size_t width_of(codec::ByteView records, std::optional<std::uint32_t> count, RecordKind kind,
                     const std::function<std::optional<std::uint32_t>()>& recount,
                     std::vector<std::string>* notes = nullptr) {
    // The first try uses the count as given. It may return a width, throw a protocol error, or ask
    // for a second count without having decided.
    codec::WidthChoice choice = codec::record_width(records, count, kind);
    // The last argument says that this count is the second one, which also shows in the error
    // texts as "a second count". There is no third try, so recount runs at most once.
    if (choice.count_again) choice = codec::record_width(records, recount(), kind, true);
    // Replaces what the caller had with the notes of the last call. If record_width throws, this
    // line is not reached and the caller's notes stay as they were.
    if (notes) *notes = choice.notes;
    return choice.width;
}

// For cases that must be settled without a second count. ADD_FAILURE marks the test as failed but
// lets it run on, so a value still has to be returned.
auto no_recount = []() -> std::optional<std::uint32_t> {
    ADD_FAILURE() << "counted again";
    return std::nullopt;
};

// Counts where the other parsed width divides the bytes too.
std::vector<int> ambiguous_counts(std::size_t width) {
    // 80 bytes is the smallest total that both 40 and 16 divide, and 504 the smallest for 72 and
    // 28. So the counts are multiples of 2 at width 40, 5 at 16, 7 at 72 and 18 at 28.
    switch (width) {
        case 40:
            return {2, 4, 10, 50};
        case 16:
            return {5, 10, 50};
        case 72:
            return {7, 14, 49};
        default:
            return {18, 36};
    }
}

// With no count and a total that fits both widths of a pair, the content of the records has to
// settle it. Each population is tried at sizes from one shared block upwards, and the records are
// then decoded at the width found.
TEST(RecordWidth, AmbiguousTotalsWithoutCountAreDecidedByTheRecords) {
    for (const Population& p : populations) {
        for (int n : ambiguous_counts(p.width)) {
            SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(n) + " records");
            Bytes records = records_of(p, n);
            // Guards the table of counts: if the other width did not divide the total, the test
            // would pass without having tested the choice.
            ASSERT_EQ(records.size() % other_width(p), 0u);
            EXPECT_TRUE(plausible(view(records), p.width, p.kind));
            EXPECT_FALSE(plausible(view(records), other_width(p), p.kind));
            std::vector<std::string> notes;
            ASSERT_EQ(width_of(view(records), std::nullopt, p.kind, no_recount, &notes), p.width);
            // A width found without a count leaves exactly one note behind.
            EXPECT_EQ(notes.size(), 1u);
            // The records read at that width are the ones written.
            if (p.kind == RecordKind::attendance) {
                std::vector<AttendanceRecord> read = codec::decode_attendance_records(view(records), p.width);
                ASSERT_EQ(read.size(), static_cast<std::size_t>(n));
                // The last record is decoded on its own as the reference. A wrong stride adds up
                // over the dataset, so the last one shows it best.
                AttendanceRecord last = codec::decode_attendance_record(view(p.record(n - 1)), p.width);
                EXPECT_EQ(read.back().timestamp, last.timestamp);
                // Needed beside the comparison above, because two missing timestamps would compare
                // equal.
                EXPECT_TRUE(read.back().timestamp.has_value());
            } else {
                std::vector<codec::StoredUser> read = codec::decode_user_records(view(records), p.width);
                ASSERT_EQ(read.size(), static_cast<std::size_t>(n));
                // The reference comes from the same decoder on a single record, so this checks
                // where the record starts in the dataset, not how its fields are decoded.
                EXPECT_EQ(read.back().user.user_id,
                          codec::decode_user_record(view(p.record(n - 1)), p.width).user.user_id);
            }
        }
    }
}

// Goes through what a count can do: decide alone, be absent, be stale and then corrected, or stay
// wrong. Each row also fixes whether a second count may be asked for, since that costs the session
// another request.
TEST(RecordWidth, CountsFreshStaleAndMissing) {
    const Population& slot40 = population("attendance 40, user_id = slot");
    const Population& small16 = population("attendance 16, small user numbers");
    const Population& short72 = population("users 72, short fields");
    const Population& short28 = population("users 28, short fields");
    struct Case {
        const char* what;
        const Population& population;
        int records;
        // May differ from the kind of the population: some rows read attendance bytes as users to
        // get totals that no user width divides.
        RecordKind read_as;
        std::optional<std::uint32_t> count;
        std::optional<std::uint32_t> recount;  // nullopt: must not be asked
        std::size_t width;                     // 0: must fail
        // A part of the message is enough; nullptr goes with the rows that expect a width.
        const char* error;
    };
    const RecordKind att = RecordKind::attendance;
    const RecordKind users = RecordKind::users;
    // The width a count implies is the total divided by it. Ten 16-byte records are 160 bytes: a
    // count of 4 implies 40, which the records refute, and the second count of 10 gives 16. A
    // count of 9 does not divide 160 at all. Three 40-byte records with a count of 2 imply 60, no
    // known width, and three 16-byte ones imply 24. Eighteen 28-byte users are 504 bytes, where a
    // count of 7 implies 72.
    const Case cases[] = {
        {"count decides alone", slot40, 3, att, 3, std::nullopt, 40, nullptr},
        {"count decides alone", small16, 3, att, 3, std::nullopt, 16, nullptr},
        {"count decides alone", short72, 3, users, 3, std::nullopt, 72, nullptr},
        {"count decides alone", short28, 3, users, 3, std::nullopt, 28, nullptr},
        {"no count, one width divides", slot40, 3, att, std::nullopt, std::nullopt, 40, nullptr},
        {"no count, one width divides", small16, 3, att, std::nullopt, std::nullopt, 16, nullptr},
        {"fresh count, both divide", slot40, 4, att, 4, std::nullopt, 40, nullptr},
        {"fresh count, both divide", small16, 10, att, 10, std::nullopt, 16, nullptr},
        // The records refute a count that implies another width, so it is read again.
        {"stale count implying the other width", small16, 10, att, 4, 10, 16, nullptr},
        {"stale count implying the other width", slot40, 4, att, 10, 4, 40, nullptr},
        {"stale count implying the other width", short28, 18, users, 7, 18, 28, nullptr},
        {"count implying the other width twice", short28, 18, users, 7, 7, 0,
         "504 record bytes with a second count of 7 records (width 72), but the records refute it: 4 of 7 "
         "look odd at width 72, 0 of 18 look odd at width 28"},
        {"stale count implying width 60, recount fits", slot40, 3, att, 2, 3, 40, nullptr},
        {"stale count, recount fits", small16, 10, att, 9, 10, 16, nullptr},
        {"stale count, recount stale too", small16, 10, att, 9, 11, 16, nullptr},
        {"count 0 with bytes, recount 0", slot40, 4, att, 0, 0, 40, nullptr},
        {"count never fits, one width divides", slot40, 3, att, 7, 7, 40, nullptr},
        {"count gives width 8, the records 16", small16, 5, att, 10, 5, 16, nullptr},
        {"count gives width 49, the records 40", slot40, 49, att, 40, 49, 40, nullptr},
        {"count gives width 24 twice", small16, 3, att, 2, 2, 0,
         "unsupported record width 24: 48 record bytes for a count of 2 records; the widths read are 40, 16, "
         "49 and 8"},
        {"count gives width 40 for users", slot40, 10, users, 10, 10, 0, "unsupported record width 40"},
        {"no width divides", slot40, 1, users, std::nullopt, std::nullopt, 0,
         "40 record bytes with no record count; none of the widths 72 and 28 divides them"},
        {"no width divides, count does not fit", small16, 1, users, 3, 3, 0,
         "16 record bytes with a second count of 3 records, which does not divide them; none of the widths "
         "72 and 28 divides them; the terminal's user list may be damaged or of a form we do not read: check "
         "its firmware; the next pass tries again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.population.name);
        Bytes records = records_of(c.population, c.records);
        int recounts = 0;
        auto recount = [&]() -> std::optional<std::uint32_t> {
            ++recounts;
            // Rows without a second count expect none to be asked for, and this reports the
            // request itself, not just its effect on the width.
            EXPECT_TRUE(c.recount.has_value()) << "counted again";
            return c.recount;
        };
        if (c.error) {
            expect_protocol_error([&] { width_of(view(records), c.count, c.read_as, recount); }, c.error);
        } else {
            EXPECT_EQ(width_of(view(records), c.count, c.read_as, recount), c.width);
        }
        // This tests whether a second count is present, not its value, so the row with a second
        // count of 0 still expects one request.
        EXPECT_EQ(recounts, c.recount ? 1 : 0);
    }
    Bytes none;
    // No bytes give width 0 without an error or a second count, even though the count claims 5
    // records.
    EXPECT_EQ(width_of(view(none), 5, RecordKind::attendance, no_recount), 0u);
}

// Two 40-byte records whose reserved bytes read as 16-byte punches.
Bytes plausible_at_both_widths() {
    // Two 40-byte records make five 16-byte ones. The second starts at 40, which is 8 bytes into a
    // 16-byte record, so the same offset falls on different fields in the two copies.
    Bytes both;
    for (int i = 0; i < 2; ++i) {
        Bytes r = attendance40(7, "7", {2024, 3, 1, 8, 0, 0}, 1, 0);
        // In the first copy, offsets 12, 16 and 20 are a work code, a user number and a time at
        // width 16. In the second they are a time, a punch state and a work code. The 7 at 16
        // therefore has to be valid as a user number and as a punch state, which limits it to 1 to
        // 15.
        put32(r, 12, codec::encode_packed_time({2024, 3, 1, 8, 0, 0}));
        put32(r, 16, 7);
        put32(r, 20, codec::encode_packed_time({2024, 3, 1, 8, 0, 0}));
        both.insert(both.end(), r.begin(), r.end());
    }
    return both;
}

TEST(RecordWidth, NoPlausibleWidthOrSeveral) {
    // Bytes that are records at no width: text where times go, high bytes where text goes.
    Bytes noise(160, 0xFF);
    // 160 is 4 * 40, 10 * 16 and 20 * 8 but no multiple of 49, so the message names three widths
    // and leaves 49 out.
    expect_protocol_error(
        [&] { width_of(view(noise), std::nullopt, RecordKind::attendance, no_recount); },
        "160 record bytes with no record count; the records are plausible at none of the widths "
        "40, 16 and 8");
    // Nor with a count that divides them: a log of nothing but odd records is read at no width.
    expect_protocol_error(
        [&] {
            width_of(view(noise), 4, RecordKind::attendance, [] { return std::optional<std::uint32_t>{4}; });
        },
        "160 record bytes with a second count of 4 records (width 40), but the records refute it: 4 of 4 "
        "look odd at width 40 (odd records: 4 of 4 at width 40, 10 of 10 at width 16, 20 of 20 at width 8)");
    // 504 bytes fit both user widths, as 7 * 72 and 18 * 28. Privilege 1 would pass, but the
    // control bytes in the text fields make the records odd at both.
    Bytes users(504, 0x01);
    expect_protocol_error([&] { width_of(view(users), std::nullopt, RecordKind::users, no_recount); },
                          "plausible at none of the widths 72 and 28");

    // 40-byte records whose reserved bytes happen to read as 16-byte punches:
    // plausible at both widths, so only a count that fits one of them decides.
    Bytes both = plausible_at_both_widths();
    // The builder has to keep its promise at both widths, or the error expected below would come
    // about for another reason.
    ASSERT_TRUE(plausible(view(both), 40, RecordKind::attendance));
    ASSERT_TRUE(plausible(view(both), 16, RecordKind::attendance));
    expect_protocol_error([&] { width_of(view(both), std::nullopt, RecordKind::attendance, no_recount); },
                          "plausible at each of the widths 40 and 16");
    // 80 bytes over 2 records is 40, over 5 it is 16. Each count fits a plausible reading, so the
    // same bytes are read either way and no second count is asked for.
    EXPECT_EQ(width_of(view(both), 2, RecordKind::attendance, no_recount), 40u);
    EXPECT_EQ(width_of(view(both), 5, RecordKind::attendance, no_recount), 16u);
}

TEST(RecordWidth, EachCheckRejectsARecord) {
    // One field of a real record changed: the record is no longer plausible.
    struct Case {
        const char* what;
        RecordKind kind;
        Bytes record;
        // The offset counts from the start of the record, so it depends on the layout the base
        // record was built with.
        std::size_t at;
        std::uint8_t value;
        const char* reason;
    };
    const Bytes wide40 = attendance40(13, "1001", {2024, 3, 1, 8, 0, 0}, 1, 0);
    const Bytes narrow16 = attendance16(4711, {2024, 3, 1, 8, 0, 0}, 0, 1);
    const Bytes wide72 = user72(1, 0, text_bytes("12"), "Ann", 0, "101");
    const Bytes narrow28 = user28(1, 0, "12", "Ann", 101);
    const Bytes extended49 = attendance49(13, "1001", {2024, 3, 1, 8, 0, 0}, 1, 0, [](int) { return 0xEE; });
    const Bytes slot8 = attendance8(13, 0x28, {2016, 1, 1, 19, 2, 0});
    // Each row hits one check. The highest byte of the time is at 30 in the wide attendance
    // records and at 7 in the 16-byte and 8-byte ones, and 0xFF there moves the year to 2133. The
    // id "1001" ends with the NUL at 6, so a '5' at 8 is text after the end. A name of 23 letters
    // fills 11 to 33, and the 'x' at 34 takes the place of its NUL.
    const Case cases[] = {
        {"49-byte time past 2099", RecordKind::attendance, extended49, 30, 0xFF, "a date after 2099"},
        {"49-byte user_id not ASCII", RecordKind::attendance, extended49, 3, 0x80, "a byte outside ASCII"},
        {"8-byte slot 0", RecordKind::attendance, slot8, 0, 0x00, "user slot 0"},
        {"8-byte byte 3 not zero", RecordKind::attendance, slot8, 3, 0x01, "byte 3 0x01 where a zero byte"},
        {"8-byte time past 2099", RecordKind::attendance, slot8, 7, 0xFF, "a date after 2099"},
        {"attendance user_id not ASCII", RecordKind::attendance, wide40, 3, 0x80,
         "a byte outside ASCII (0x80) in its user id"},
        {"attendance user_id with bytes after its NUL", RecordKind::attendance, wide40, 8, '5',
         "a byte other than NUL (0x35) after the end of its user id"},
        {"attendance time past 2099", RecordKind::attendance, wide40, 30, 0xFF, "a date after 2099 (2133-"},
        {"attendance punch state past 15", RecordKind::attendance, wide40, 31, 16,
         "punch state 16, above 15"},
        {"16-byte time past 2099", RecordKind::attendance, narrow16, 7, 0xFF, "a date after 2099"},
        {"16-byte punch state past 15", RecordKind::attendance, narrow16, 8, 0x30, "punch state 48"},
        {"user privilege past 15", RecordKind::users, wide72, 2, 0x10, "privilege 16, above 15"},
        {"user password with a control byte", RecordKind::users, wide72, 4, 0x01,
         "a control byte (0x01) in its password"},
        {"user name with a control byte", RecordKind::users, wide72, 12, 0x0D,
         "a control byte (0x0D) in its name"},
        {"user name without NUL", RecordKind::users, user72(1, 0, {}, std::string(23, 'n'), 0, "1"), 34, 'x',
         "a name without its closing NUL"},
        {"user_id empty", RecordKind::users, wide72, 48, 0x00, "an empty user id"},
        {"user_id not ASCII", RecordKind::users, wide72, 49, 0xC3,
         "a byte outside ASCII (0xC3) in its user id"},
        {"28-byte privilege past 15", RecordKind::users, narrow28, 2, 0x31, "privilege 49"},
        {"28-byte name with a control byte", RecordKind::users, narrow28, 9, 0x7F, "(0x7F) in its name"},
        {"28-byte password with a control byte", RecordKind::users, narrow28, 3, 0x1F,
         "(0x1F) in its password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because the cases are const and the record has to be read both before and after
        // the change.
        Bytes record = c.record;
        // The unchanged record must pass first, so that the failure below comes from the one byte.
        // The record is a dataset of its own, with its size as the width.
        EXPECT_TRUE(plausible(view(record), record.size(), c.kind));
        record[c.at] = c.value;
        EXPECT_FALSE(plausible(view(record), record.size(), c.kind));
        const codec::OddRecords odd = codec::odd_records(view(record), record.size(), c.kind);
        EXPECT_EQ(odd.count, 1u);
        // The rows hold just a part of the reason, so a mismatch prints the whole text.
        EXPECT_NE(odd.first_reason.find(c.reason), std::string::npos) << odd.first_reason;
    }
    // An 8-byte record with flags 0 and a time on 2000-01-01 is what a
    // 16-byte record's reserved bytes and work code look like; either alone is fine.
    Bytes half16 = attendance8(0x0101, 0x00, {2000, 1, 1, 0, 1, 40});
    // Slot 0x0101 is a punch state of 1 and a verify byte of 1 read as one number, and a work code
    // of 100 reads as 100 seconds after midnight, 00:01:40.
    EXPECT_EQ(
        codec::odd_records(view(half16), 8, RecordKind::attendance).first_reason,
        "flags 0 and a time on 2000-01-01 (2000-01-01 00:01:40), as reserved bytes and a work code read as "
        "a record");
    // One day later with flags still 0 is plausible, and so is the same day with flags set, below.
    // Both signs are needed together.
    EXPECT_TRUE(
        plausible(view(attendance8(0x0101, 0x00, {2000, 1, 2, 0, 1, 40})), 8, RecordKind::attendance));
    EXPECT_TRUE(
        plausible(view(attendance8(0x0101, 0x08, {2000, 1, 1, 0, 1, 40})), 8, RecordKind::attendance));
    // A time of 0 also falls on 2000-01-01, but it is odd by itself, even with a good slot and
    // flags that are not 0.
    EXPECT_EQ(codec::odd_records(view(attendance8(5, 0x28, {2000, 1, 1, 0, 0, 0})), 8, RecordKind::attendance)
                  .first_reason,
              "a time of 0 (zeroed bytes)");
    // A zeroed 16-byte head (user 0 at time 0) is no punch; either field alone is fine.
    Bytes zeroed = attendance16(0, {2000, 1, 1, 0, 0, 0}, 0, 0);
    EXPECT_FALSE(plausible(view(zeroed), 16, RecordKind::attendance));
    EXPECT_EQ(codec::odd_records(view(zeroed), 16, RecordKind::attendance).first_reason,
              "user number 0 at time 0 (zeroed bytes)");
    // User 1 at time 0 is accepted, so a 16-byte record made with the clock at its very start is
    // not lost.
    put32(zeroed, 0, 1);
    EXPECT_TRUE(plausible(view(zeroed), 16, RecordKind::attendance));
}

// The evidence record_width's rule rests on: read at the wrong width, at
// least one record of every 80 attendance bytes (504 user bytes) is odd.
TEST(RecordWidth, WrongWidthShowsAnOddRecordInEveryBlock) {
    for (const Population& p : populations) {
        // The smallest totals both widths of the pair divide: 80 is two records of 40 or five of
        // 16, and 504 is seven of 72 or eighteen of 28.
        const std::size_t block = p.kind == RecordKind::attendance ? 80 : 504;
        for (std::size_t blocks : {1, 2, 3, 10, 40}) {
            // The division leaves no remainder, because the block is a multiple of both widths.
            // Forty blocks are 80 records at width 40 and 200 at width 16.
            const int n = static_cast<int>(blocks * block / p.width);
            SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(n) + " records");
            Bytes records = records_of(p, n);
            EXPECT_EQ(codec::odd_records(view(records), p.width, p.kind).count, 0u);
            // One odd record per block is the least a wrong width may show. A new population that
            // falls below it would undermine the rule for how many odd records a right width may
            // have.
            EXPECT_GE(codec::odd_records(view(records), other_width(p), p.kind).count, blocks);
        }
    }
}

// One field of a record made odd, the way a terminal can store it.
struct Oddity {
    const char* what;
    RecordKind kind;
    std::size_t width;
    // Changes the record in place at offsets of this width's layout and must leave its size alone,
    // or all the records after it would shift.
    std::function<void(Bytes&)> spoil;  // on one record of that width
    const char* reason;                 // in the notice
};
// The same oddity can appear at two widths with different offsets, such as the first byte of the
// name at 11 in a 72-byte record and at 8 in a 28-byte one. The values sit outside the accepted
// ranges, so each entry makes exactly one record odd.
const Oddity oddities[] = {
    {"impossible date", RecordKind::attendance, 40,
     [](Bytes& r) {
         // The packed time gives each month 31 days, so February 31 can be encoded and read back,
         // and only the calendar check finds it.
         put32(r, 27, codec::encode_packed_time({2024, 2, 31, 8, 0, 0}));
     },
     "has an impossible date (2024-02-31 08:00:00)"},
    {"punch state above 15", RecordKind::attendance, 40, [](Bytes& r) { r[31] = 17; },
     "has punch state 17, above 15"},
    {"control byte in the user id", RecordKind::attendance, 40, [](Bytes& r) { r[3] = 0x01; },
     "has a control byte (0x01) in its user id"},
    {"impossible date", RecordKind::attendance, 16,
     [](Bytes& r) {
         put32(r, 4, codec::encode_packed_time({2023, 4, 31, 17, 30, 0}));
     },
     "has an impossible date (2023-04-31 17:30:00)"},
    {"punch state above 15", RecordKind::attendance, 16, [](Bytes& r) { r[8] = 200; },
     "has punch state 200, above 15"},
    {"privilege above 15", RecordKind::users, 72, [](Bytes& r) { r[2] = 0x31; },
     "has privilege 49, above 15"},
    {"control byte in the name", RecordKind::users, 72, [](Bytes& r) { r[11] = 0x0D; },
     "has a control byte (0x0D) in its name"},
    {"privilege above 15", RecordKind::users, 28, [](Bytes& r) { r[2] = 0x31; },
     "has privilege 49, above 15"},
    {"control byte in the name", RecordKind::users, 28, [](Bytes& r) { r[8] = 0x7F; },
     "has a control byte (0x7F) in its name"},
};

// Both arguments are needed, because a description such as "impossible date" stands in the table
// once per width. The kind follows from the width, as the two kinds share none.
const Oddity& oddity(std::string_view what, std::size_t width) {
    for (const Oddity& o : oddities) {
        if (o.what == what && o.width == width) return o;
    }
    // A pair that is not in the table stops the test with both parts of the key in the message.
    throw std::logic_error("no oddity " + std::string(what) + " at " + std::to_string(width));
}

// odd_at holds indexes from 0 in whatever order. An index of n or more matches no record and would
// leave the dataset silently without that oddity.
Bytes records_with_odd(const Population& p, int n, const Oddity& oddity, std::initializer_list<int> odd_at) {
    Bytes out;
    for (int i = 0; i < n; ++i) {
        // A new record per index, so spoiling it does not touch the population.
        Bytes r = p.record(i);
        for (int at : odd_at) {
            if (at == i) oddity.spoil(r);
        }
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// One stored record with a bad field must not keep the rest of the log from being read. The loops
// combine each oddity with its matching populations, with small and larger totals, three positions
// and four kinds of count.
TEST(RecordWidth, OneOddRecordAmongRealOnesCostsOnlyThatRecord) {
    for (const Population& p : populations) {
        const std::size_t block = p.kind == RecordKind::attendance ? 80 : 504;
        for (const Oddity& oddity : oddities) {
            if (oddity.kind != p.kind || oddity.width != p.width) continue;
            for (std::size_t blocks : {1, 10}) {
                const int n = static_cast<int>(blocks * block / p.width);
                // The count that would imply the other width for the same bytes: 2 records of 40
                // bytes are 80 bytes, which a count of 5 turns into width 16.
                const auto n_other = static_cast<std::uint32_t>(blocks * block / other_width(p));
                // The search starts just above the right count. For 504 bytes and 7 users it tries
                // 8 and 9, which both divide 504, and stops at 10.
                auto off = static_cast<std::uint32_t>(n + 1);  // a count that divides the bytes into nothing
                while (blocks * block % off == 0) ++off;
                // First, middle and last record. With two records the last two positions are the
                // same, which merely repeats the case.
                for (int at : {0, n / 2, n - 1}) {
                    // No count, the right one, a stale count that implies the other width (the
                    // second count is right), one that divides nothing.
                    for (std::optional<std::uint32_t> count :
                         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>(n),
                          std::optional<std::uint32_t>{n_other}, std::optional<std::uint32_t>{off}}) {
                        SCOPED_TRACE(std::string(p.name) + ", " + oddity.what + " in record " +
                                     std::to_string(at) + " of " + std::to_string(n) + ", count " +
                                     (count ? std::to_string(*count) : "none"));
                        Bytes records = records_with_odd(p, n, oddity, {at});
                        auto recount = [&] {
                            // Just the count implying the other width is corrected the second
                            // time. One that divides nothing is returned unchanged, so then the
                            // records have to decide despite it.
                            return count == n_other ? std::optional<std::uint32_t>(n) : count;
                        };
                        EXPECT_EQ(width_of(view(records), count, p.kind, recount), p.width);
                        const codec::OddRecords odd = codec::odd_records(view(records), p.width, p.kind);
                        EXPECT_EQ(odd.count, 1u);
                        // The index counts from 0, while the text for people, checked below,
                        // counts from 1.
                        EXPECT_EQ(odd.first, static_cast<std::size_t>(at));
                        const std::string text = codec::describe_odd_records(odd, p.kind);
                        // The space after the number keeps "1 of 2" from matching inside "1 of
                        // 20".
                        EXPECT_NE(text.find("1 of " + std::to_string(n) + " "), std::string::npos) << text;
                        EXPECT_NE(
                            text.find("the first, record " + std::to_string(at + 1) + ", " + oddity.reason),
                            std::string::npos)
                            << text;
                    }
                }
            }
        }
    }
}

// Finds the limit from both sides: the largest number of odd records that is still read, and the
// first that is refused. The width is known from the population, so a row fails if the rule
// becomes either too strict or too lenient.
TEST(RecordWidth, HowManyOddRecordsTheRecordsStillDecide) {
    const Population& slot40 = population("attendance 40, user_id = slot");
    const Population& small16 = population("attendance 16, small user numbers");
    const Population& short72 = population("users 72, short fields");
    const Oddity& state40 = oddity("punch state above 15", 40);
    const Oddity& date16 = oddity("impossible date", 16);
    const Oddity& privilege72 = oddity("privilege above 15", 72);
    struct Case {
        const char* what;
        const Population& population;
        int records;
        const Oddity& oddity;
        // An initializer_list does not own its numbers. They live as long as the cases array,
        // because they are written inside its initializer; a Case built elsewhere and kept longer
        // would point at nothing.
        std::initializer_list<int> odd_at;
        std::optional<std::uint32_t> count;
        std::size_t width;  // 0: must fail
        const char* error;
    };
    // The limits follow from the blocks of the earlier test. Twenty 40-byte records are 800 bytes
    // or ten blocks of 80, so a wrong width shows at least 10 odd records: 9 are still read, 10
    // are not. Fourteen users are 1008 bytes or two blocks of 504, so 1 is read and 2 are refused.
    const Case cases[] = {
        // 800 bytes: one in ten of 20 wide records, 50 narrow ones.
        {"2 of 20 odd", slot40, 20, state40, {3, 11}, std::nullopt, 40, nullptr},
        // No fixed share: fewer odd records than a wrong width shows (10 here), and clearly fewer than the
        // others.
        {"3 of 20 odd", slot40, 20, state40, {3, 11, 19}, std::nullopt, 40, nullptr},
        {"3 of 20 odd, a count that divides", slot40, 20, state40, {3, 11, 19}, 20, 40, nullptr},
        {"9 of 20 odd", slot40, 20, state40, {0, 2, 4, 6, 8, 10, 12, 14, 16}, std::nullopt, 40, nullptr},
        {"10 of 20 odd",
         slot40,
         20,
         state40,
         {0, 2, 4, 6, 8, 10, 12, 14, 16, 18},
         std::nullopt,
         0,
         "plausible at none of the widths 40, 16 and 8 (odd records: 10 of 20 at width 40, "},
        {"5 of 50 odd", small16, 50, date16, {0, 1, 2, 3, 49}, std::nullopt, 16, nullptr},
        {"9 of 50 odd", small16, 50, date16, {0, 1, 2, 3, 4, 5, 6, 7, 49}, std::nullopt, 16, nullptr},
        // 10 is as many as a wrong width shows, but the other readings are no
        // reading at all: most of their records are odd.
        {"10 of 50 odd", small16, 50, date16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 49}, std::nullopt, 16, nullptr},
        // 1008 user bytes: a wrong width shows 2 odd records at least, so only 1 is allowed.
        {"1 of 14 users odd", short72, 14, privilege72, {5}, std::nullopt, 72, nullptr},
        {"2 of 14 users odd",
         short72,
         14,
         privilege72,
         {5, 6},
         std::nullopt,
         0,
         "plausible at none of the widths 72 and 28"},
        // Tiny logs: one odd record is allowed while another reads cleanly.
        {"1 record, odd",
         slot40,
         1,
         state40,
         {0},
         std::nullopt,
         0,
         "40 record bytes with no record count; the records are plausible at none of the widths 40 and 8 "
         "(odd records: 1 of 1 at width 40, 5 of 5 at width 8)"},
        {"1 record, odd, counted", slot40, 1, state40, {0}, 1, 0, "1 of 1 look odd at width 40"},
        {"2 records, 1 odd", slot40, 2, state40, {1}, std::nullopt, 40, nullptr},
        {"2 records, both odd", slot40, 2, state40, {0, 1}, std::nullopt, 0, "plausible at none"},
        {"3 records, 1 odd", slot40, 3, state40, {0}, std::nullopt, 40, nullptr},
        {"3 records, 2 odd", slot40, 3, state40, {0, 2}, std::nullopt, 40, nullptr},
        {"5 narrow records, 1 odd", small16, 5, date16, {2}, std::nullopt, 16, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes records = records_with_odd(c.population, c.records, c.oddity, c.odd_at);
        const RecordKind kind = c.population.kind;
        // Repeats the first count, so in these rows a second request cannot bring in a better
        // number.
        auto recount = [&] { return c.count; };
        if (c.error) {
            expect_protocol_error([&] { width_of(view(records), c.count, kind, recount); }, c.error);
        } else {
            EXPECT_EQ(width_of(view(records), c.count, kind, recount), c.width);
        }
    }
}

// Fields made odd at widths the table below needs.
const Oddity slot_zero8{"slot 0", RecordKind::attendance, 8, [](Bytes& r) { put16(r, 0, 0); },
                        "has user slot 0"};

// Puts the two sources against each other: a right count keeps a reading the records leave open,
// while a count whose width reads clearly worse than another is asked for again and then refused
// if it has not changed.
TEST(RecordWidth, ACountThatFitsDecidesUnlessTheRecordsRefuteIt) {
    const Population& slot40 = population("attendance 40, user_id = slot");
    // Slots 7 and 123: the 16-byte reading shows odd states.
    const Population& real8 = population("attendance 8, the real records' slots and flags");
    const Oddity& date40 = oddity("impossible date", 40);
    const Oddity& state40 = oddity("punch state above 15", 40);
    // State 200: at 8 a slot, no odd record there.
    const Oddity& state16 = oddity("punch state above 15", 16);
    // Starts at 3 in steps of 9, so the eleven positions end at 93 and all lie inside the logs of
    // 100 records that use them.
    const std::initializer_list<int> eleven = {3, 12, 21, 30, 39, 48, 57, 66, 75, 84, 93};
    struct Case {
        const char* what;
        const Population& population;
        int records;
        // Null means that no record is spoiled, and odd_at is then empty.
        const Oddity* oddity;
        std::initializer_list<int> odd_at;
        std::optional<std::uint32_t> count;
        std::optional<std::uint32_t> recount;  // what a second count gives
        // Separate from recount, since some rows give a second count that must be asked for and
        // others must never reach it.
        int recounts;                          // how often the count is asked again
        std::size_t width;                     // 0: must fail
        const char* error;
    };
    // Two 8-byte records are 16 bytes, and a stale count of 1 implies one 16-byte record. With
    // slots 1 and 2 the second lands on the punch state and passes, so nothing in the records
    // speaks against it: a second count of 2 gives 8, and a second count of 1 lets 16 stand. With
    // slots 7 and 123 the punch state is odd.
    const Case cases[] = {
        // 320 bytes: 40 at 8, 20 at 16 (clean, slots <= 15), 8 at 40.
        {"40 8-byte records, 3 with slot 0, right count",
         small_site8,
         40,
         &slot_zero8,
         {5, 17, 30},
         40,
         std::nullopt,
         0,
         8,
         nullptr},
        {"40 8-byte records, 3 with slot 0, no count",
         small_site8,
         40,
         &slot_zero8,
         {5, 17, 30},
         std::nullopt,
         std::nullopt,
         0,
         0,
         "plausible at each of the widths 16 and 8, which only a record count tells apart (odd "
         "records: 8 of 8 at width 40, 0 of 20 at width 16, 3 of 40 at width 8)"},
        // 1600 bytes: 100 at 16, 200 at 8 (clean: the work code is a time there).
        {"100 16-byte records with work codes, 11 odd states, right count", work_codes16, 100, &state16,
         eleven, 100, 100, 1, 16, nullptr},
        // 80 bytes: 2 at 40 (both odd), 5 at 16, 10 at 8 (clean).
        {"a count that lies: 2 for 80 bytes of 8-byte records",
         real8,
         10,
         nullptr,
         {},
         2,
         2,
         1,
         0,
         "80 record bytes with a second count of 2 records (width 40), but the records refute it: 2 of 2 "
         "look odd at width 40, 0 of 10 look odd at width 8"},
        {"a stale count of 2 for 80 bytes, the recount right", real8, 10, nullptr, {}, 2, 10, 1, 8, nullptr},
        // 16 bytes: one record at 16, two at 8.
        {"a stale count of a 2-record log, slots above 15", real8, 2, nullptr, {}, 1, 2, 1, 8, nullptr},
        {"a stale count of a 2-record log, slots up to 15", small_site8, 2, nullptr, {}, 1, 2, 1, 8, nullptr},
        {"a count of a 2-record log that stays 1", small_site8, 2, nullptr, {}, 1, 1, 1, 16, nullptr},
        // 400 bytes of 40-byte records: at 16, 4 of 25 odd (not most), made-up persons.
        {"a count implying 16 for 40-byte records, twice",
         slot40,
         10,
         nullptr,
         {},
         25,
         25,
         1,
         0,
         "400 record bytes with a second count of 25 records (width 16), but the records refute it: 10 of "
         "25 look odd at width 16, 0 of 10 look odd at width 40"},
        {"a count implying 16 for 40-byte records, then the right one",
         slot40,
         10,
         nullptr,
         {},
         25,
         10,
         1,
         40,
         nullptr},
        // 4000 bytes: 11 of 100 odd at 40, against most at 16 and all at 8.
        {"11 of 100 odd, no count", slot40, 100, &date40, eleven, std::nullopt, std::nullopt, 0, 40, nullptr},
        {"11 of 100 odd, right count", slot40, 100, &date40, eleven, 100, std::nullopt, 0, 40, nullptr},
        {"11 of 100 odd, a count that divides nothing", slot40, 100, &date40, eleven, 99, 99, 1, 40, nullptr},
        // 120 bytes: 3 at 40, 15 at 8 (all odd there). More odd records than
        // good ones are read when no other width reads half clean, and only
        // with a good record.
        {"2 of 3 odd, no count", slot40, 3, &state40, {0, 2}, std::nullopt, std::nullopt, 0, 40, nullptr},
        {"2 of 3 odd, right count", slot40, 3, &state40, {0, 2}, 3, std::nullopt, 0, 40, nullptr},
        {"3 of 3 odd, no count",
         slot40,
         3,
         &state40,
         {0, 1, 2},
         std::nullopt,
         std::nullopt,
         0,
         0,
         "plausible at none of the widths 40 and 8"},
        {"3 of 3 odd, right count",
         slot40,
         3,
         &state40,
         {0, 1, 2},
         3,
         3,
         1,
         0,
         "120 record bytes with a second count of 3 records (width 40), but the records refute it: 3 of 3 "
         "look odd at width 40 ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The oddity is dereferenced on one branch alone, so rows without one are built from the
        // plain records.
        const Bytes records = c.oddity ? records_with_odd(c.population, c.records, *c.oddity, c.odd_at)
                                       : records_of(c.population, c.records);
        int recounts = 0;
        auto recount = [&] {
            ++recounts;
            return c.recount;
        };
        const RecordKind kind = c.population.kind;
        if (c.error) {
            expect_protocol_error([&] { width_of(view(records), c.count, kind, recount); }, c.error);
        } else {
            EXPECT_EQ(width_of(view(records), c.count, kind, recount), c.width);
        }
        // Checked for the failing rows as well: a count the records refute must have been read
        // once more before the error.
        EXPECT_EQ(recounts, c.recounts);
    }
}

TEST(RecordWidth, AnotherWidthThatComesCloseLeavesItToTheCount) {
    // 40-byte records whose reserved bytes read as 16-byte punches, with one
    // odd record at each width: 1 against 1 decides nothing.
    Bytes both = plausible_at_both_widths();
    // 17 is above the limit of 15 at width 40. At width 16 this byte is the top of the second
    // record's work code, which may hold any value, so the other reading is unchanged.
    both[31] = 17;  // punch state of the first 40-byte record
    // 72 is 4 * 16 + 8, the punch state of the fifth narrow record, and also offset 32 of the
    // second wide one, where nothing is checked.
    both[72] = 48;  // state of the fifth 16-byte record, the fixed tail at 40
    ASSERT_EQ(codec::odd_records(view(both), 40, RecordKind::attendance).count, 1u);
    ASSERT_EQ(codec::odd_records(view(both), 16, RecordKind::attendance).count, 1u);
    expect_protocol_error(
        [&] { width_of(view(both), std::nullopt, RecordKind::attendance, no_recount); },
        "the records are plausible at each of the widths 40 and 16 (odd records: 1 of 2 at width 40, 1 of 5 "
        "at width 16, 8 of 10 at width 8)");
    // With one odd record on each side neither reading refutes the other, so whichever width the
    // count implies is taken at once.
    EXPECT_EQ(width_of(view(both), 2, RecordKind::attendance, no_recount), 40u);
    EXPECT_EQ(width_of(view(both), 5, RecordKind::attendance, no_recount), 16u);
    // One more odd record at 16: 1 against 2 decides without a count, and
    // refutes a count of 5, which is read again; it never reads 40 for it.
    both[24] = 48;  // state of the second 16-byte record, reserved at 40
    // Both counts are checked again, because the byte just changed must be seen at 16 and must not
    // be seen at 40.
    ASSERT_EQ(codec::odd_records(view(both), 16, RecordKind::attendance).count, 2u);
    ASSERT_EQ(codec::odd_records(view(both), 40, RecordKind::attendance).count, 1u);
    EXPECT_EQ(width_of(view(both), std::nullopt, RecordKind::attendance, no_recount), 40u);
    // The second count of 2 implies 80 / 2 = 40, which agrees with the records, so the stale 5
    // leaves no trace in the result.
    EXPECT_EQ(width_of(view(both), 5, RecordKind::attendance, [] { return std::optional<std::uint32_t>{2}; }),
              40u);
    expect_protocol_error(
        [&] {
            width_of(view(both), 5, RecordKind::attendance, [] { return std::optional<std::uint32_t>{5}; });
        },
        "80 record bytes with a second count of 5 records (width 16), but the records refute it: 2 of 5 look "
        "odd at width 16, 1 of 2 look odd at width 40");
}

// Record counts at which other attendance widths divide the bytes too.
std::vector<int> ambiguous_attendance_counts(std::size_t width) {
    // 8 divides 40 and 16, so it competes at each size of those logs. 49 shares no factor with the
    // others and needs 49 of their records, or a multiple, to come into play. For 49-byte records,
    // 80 of them are 3920 bytes, which 40, 16 and 8 all divide.
    switch (width) {
        case 40:
            return {2, 4, 10, 49, 98};  // 16 and 8; 49 and 8 at 1960 bytes
        case 16:
            return {5, 10, 49, 98};  // 40 and 8; 49 and 8 at 784 bytes
        case 49:
            return {8, 16, 40, 80};  // 8; 16; 40
        default:
            return {2, 5, 10, 20, 49, 50, 98, 245};  // 16; 40; 49 at 392 bytes
    }
}

std::vector<const Population*> attendance_populations() {
    // Holds pointers into the two tables, which outlive the tests. The pair for small sites and
    // work codes is left out, because its records do not settle the width by themselves.
    std::vector<const Population*> all;
    for (const Population& p : populations) {
        if (p.kind == RecordKind::attendance) all.push_back(&p);
    }
    // No filter is needed here, as all entries of this table are attendance records. A user form
    // added to it would need one.
    for (const Population& p : field_forms) all.push_back(&p);
    return all;
}

TEST(RecordWidth, EveryFormAtSizesThatOtherWidthsDivide) {
    const std::size_t widths[] = {40, 16, 49, 8};
    for (const Population* p : attendance_populations()) {
        for (int n : ambiguous_attendance_counts(p->width)) {
            SCOPED_TRACE(std::string(p->name) + ", " + std::to_string(n) + " records");
            const Bytes records = records_of(*p, n);
            EXPECT_EQ(codec::odd_records(view(records), p->width, RecordKind::attendance).count, 0u);
            std::vector<std::uint32_t> counts = {static_cast<std::uint32_t>(n)};
            for (std::size_t w : widths) {
                // Only rivals that divide the total are of interest: a width that leaves a
                // remainder could not come from a count.
                if (w == p->width || records.size() % w != 0) continue;
                // Read at another width the records look wrong...
                EXPECT_FALSE(plausible(view(records), w, RecordKind::attendance)) << w;
                // The count that would make this rival width look right. Two 40-byte records are
                // 80 bytes, which gives 5 for width 16 and 10 for width 8.
                counts.push_back(static_cast<std::uint32_t>(records.size() / w));
            }
            // ...so the records decide with no count, leave the right one
            // standing and refute one that implies another width: read
            // again, the right count is used, the same one refused.
            EXPECT_EQ(width_of(view(records), std::nullopt, RecordKind::attendance, no_recount), p->width);
            const auto right = static_cast<std::uint32_t>(n);
            // A right count is accepted at once, even where other widths divide the bytes as well.
            EXPECT_EQ(width_of(view(records), right, RecordKind::attendance, no_recount), p->width);
            for (std::uint32_t count : counts) {
                // Skips the first entry alone, since a different width never gives the same count
                // for the same total.
                if (count == right) continue;
                SCOPED_TRACE("count " + std::to_string(count));
                int recounts = 0;
                EXPECT_EQ(width_of(view(records), count, RecordKind::attendance,
                                   [&] {
                                       ++recounts;
                                       return std::optional<std::uint32_t>(right);
                                   }),
                          p->width);
                // The wrong count must have led to a second request. Without this check, a width
                // taken from the records alone would pass as well.
                EXPECT_EQ(recounts, 1);
                expect_protocol_error(
                    [&] {
                        width_of(view(records), count, RecordKind::attendance,
                                 [&] { return std::optional<std::uint32_t>(count); });
                    },
                    "but the records refute it");
            }
            const AttendanceRecord last = codec::decode_attendance_record(view(p->record(n - 1)), p->width);
            const std::vector<AttendanceRecord> read =
                codec::decode_attendance_records(view(records), p->width);
            EXPECT_EQ(read.back().timestamp, last.timestamp);
            // Equal timestamps prove nothing if both are missing, so the last one must be there.
            EXPECT_TRUE(read.back().timestamp.has_value());
        }
    }
}

TEST(RecordWidth, SlotsOf15OrLessAndWorkCodesLeaveEightAgainstSixteenToTheCount) {
    // 8-byte records of a small site read as plausible 16-byte ones (a slot
    // lands on the punch state), 16-byte records with a work code on every
    // punch as plausible 8-byte ones (the work code lands on the time).
    for (const Population* p : {&small_site8, &work_codes16}) {
        const std::size_t other = p->width == 8 ? 16 : 8;
        // Both give 160 bytes, so the two populations meet the same set of rival widths.
        const int n = p->width == 8 ? 20 : 10;  // 160 bytes: 40 divides them too
        SCOPED_TRACE(p->name);
        Bytes records = records_of(*p, n);
        // The premise of the test: the wrong width has to read without enough odd records to be
        // ruled out.
        ASSERT_TRUE(plausible(view(records), other, RecordKind::attendance));
        expect_protocol_error(
            [&] { width_of(view(records), std::nullopt, RecordKind::attendance, no_recount); },
            "plausible at each of the widths 16 and 8");
        // The count decides; a count of 16 is read once more first, since a
        // stale one gives 16 for 8-byte records (2 counted as 1).
        const auto right = static_cast<std::uint32_t>(n);
        int recounts = 0;
        auto recount = [&] {
            ++recounts;
            return std::optional<std::uint32_t>(right);
        };
        // Width 16 needs one confirmation, even when the first count was right, and width 8 needs
        // none.
        const int confirmations = p->width == 16 ? 1 : 0;
        EXPECT_EQ(width_of(view(records), right, RecordKind::attendance, recount), p->width);
        EXPECT_EQ(recounts, confirmations);
        // One odd stored record that the other width does not see: the count still decides.
        if (p->width == 8) {
            // The time at 28 to 31 becomes one past 2099 and so is odd at width 8. At width 16 the
            // same bytes are the second record's work code, which is not checked.
            for (int i = 28; i < 32; ++i) records[i] = 0xFF;  // the time of record 4, a work code at 16
        } else {
            // Byte 24 is 16 + 8, a punch state of 255 at width 16. At width 8 it is the low byte
            // of a slot that becomes 0x01FF, still a valid one.
            records[24] = 0xFF;  // the punch state of record 2, part of a slot at 8
        }
        ASSERT_EQ(codec::odd_records(view(records), p->width, RecordKind::attendance).count, 1u);
        // The wrong width now reads better than the right one, 0 odd against 1, and still the
        // count has to win.
        ASSERT_EQ(codec::odd_records(view(records), other, RecordKind::attendance).count, 0u);
        EXPECT_EQ(width_of(view(records), right, RecordKind::attendance, recount), p->width);
        // The counter runs on from the first call, so two confirmations are expected at width 16
        // and still none at width 8.
        EXPECT_EQ(recounts, 2 * confirmations);
    }
}

}  // namespace
}  // namespace zk::test
