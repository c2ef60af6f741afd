// The record width of a dataset. Neither the dataset nor the request says
// it; the evidence is the count of the free-sizes block read just before the
// dataset and the records themselves read at each width (a reading: the
// records at one width, with those that fail its checks, plausibility.cpp).
// The rule, in the order it is applied:
//
// 1. No record bytes: width 0.
// 2. A count that gives no width we parse (it does not divide the bytes, it
//    is 0 with bytes present, or it divides them into, say, 24-byte
//    records) is read once more: a punch may land between counting and
//    reading. A second count that gives a width we do not parse is
//    believed and refused ("unsupported record width"): such records are
//    misread at any other width.
// 3. The records are read at every parsed width that divides the bytes.
// 4. A count that gives a parsed width decides. The records never choose
//    another width over it: the count is the terminal's own statement, and
//    a real log holds odd records (a 31 February, a state above 15) that
//    must cost only themselves. The records can only refute the count:
//    a. when most of its records are odd and it does not stand alone
//       (step 6): more odd records than good ones, while another width
//       reads half clean or better, are no log of that width but one of
//       another width, or a damaged one, or one of a form we do not read.
//    b. when another reading is right against it (step 5's test, a and b):
//       a wrong width can read with fewer than half its records odd
//       (40-byte records read at 16 show 40 %), and reading there uploads
//       made-up persons.
//    A refuted count is read once more (a stale count costs one request);
//    refuted again, the read is refused with the count, the bytes and the
//    odd records at each width: no upload beats one under made-up persons.
//    A count of 16 where the 8-byte reading is as good is read once more
//    too: the records cannot tell 8 from 16 (5c), and a stale count gives
//    16 for 8-byte records whose later half came after it (2 records
//    counted as 1). Only the wider width: a count never runs ahead of the
//    records read after it.
// 5. Without a count that fits (none, or none after step 2), a reading is
//    the right one when
//    a. it has fewer odd records than a wrong width shows and fewer than
//       half its records are odd. Read at a wrong width at least one
//       record of every block (the least common multiple of the kind's two
//       documented widths: 80 attendance bytes, 504 user bytes) is odd;
//       tests check this on realistic data, which shows 2 to 5 times as
//       many, for the 49- and 8-byte forms too (but see c). One odd record
//       is allowed in any log, so a log of 2 or 3 with one bad record
//       still decides.
//    b. every other reading is clearly worse: at least twice its odd
//       records, and one, in the same bytes. A fixed share of odd records
//       alone would refuse a readable log pass after pass (11 of 100 odd
//       at 40 against 143 of 250 at 16 and 500 of 500 at 8 is plain).
//    c. between 8 and 16 the other has at least half its records odd:
//       8-byte records whose slots are 15 or less read cleanly at 16 (the
//       slot lands on the punch state), 16-byte records with a work code
//       on every punch cleanly at 8 (the code lands on the time), so there
//       the right width with a few odd records and the wrong one reading
//       clean look alike, and only a count tells them apart.
//    No reading right: the read is refused with the bytes and the odd
//    records at each width (40, 16 and 8 all divide any multiple of 80, so
//    this is a real case). The next pass tries again.
// 6. A reading past 5a's bounds (most records odd, or as many as a wrong
//    width shows) stands alone, and is read (chosen by the records, or its
//    count standing), when it has a good record, when at least one other
//    width divides the bytes, and when every other reading is clearly
//    worse (5b) and mostly odd too. Nothing then speaks for another width;
//    a log of 3 with 2 odd dates (a terminal whose clock was wrong at
//    first) is read at 40 against 15 of 15 odd at 8, and waiting for good
//    punches to outnumber the odd ones would hold its good punch back pass
//    after pass. Its odd records are reported, and those without a real
//    time are not uploaded. With one reading only, nothing compares, and
//    such a log is refused.
#include "codec/record_width.hpp"

#include <algorithm>
#include <numeric>

#include "codec/record_forms.hpp"
#include "zk/errors.hpp"
#include "zk/wire_constants.hpp"

namespace zk::codec {
namespace {

// 5b: "clearly worse" is at least this many times the odd records.
constexpr std::size_t clearly_worse_factor = 2;
// 5a: odd records allowed in a log of any size.
constexpr std::size_t odd_allowed_in_any_log = 1;

// --- deciding

struct Evidence {
    std::size_t bytes = 0;
    RecordKind kind = RecordKind::attendance;
    std::optional<std::uint32_t> count;
    bool asked_again = false;
    std::vector<std::size_t> parsed;
    std::vector<OddRecords> readings;  // one per parsed width that divides the bytes
};

enum class Verdict { counted, chosen_by_records, count_again, unsupported, refuted, undecided };

struct Decision {
    Verdict verdict = Verdict::undecided;
    std::size_t width = 0;  // counted, chosen_by_records, unsupported, refuted
    std::size_t rival = 0;  // refuted: a reading right against the count, 0 for none
};

// The width a count divides the bytes into; none for no count, a count of 0
// or one that does not divide them.
std::optional<std::size_t> width_from_count(std::size_t bytes, std::optional<std::uint32_t> count) {
    if (!count || *count == 0 || bytes % *count != 0) return std::nullopt;
    return bytes / *count;
}

bool parsed_width(const Evidence& e, std::size_t width) {
    return std::find(e.parsed.begin(), e.parsed.end(), width) != e.parsed.end();
}

const OddRecords& reading_at(const Evidence& e, std::size_t width) {
    return *std::find_if(e.readings.begin(), e.readings.end(),
                         [&](const OddRecords& r) { return r.width == width; });
}

// 5a: the odd records any wrong width shows at least in these bytes.
std::size_t wrong_width_odd(const Evidence& e) {
    const std::size_t block = e.kind == RecordKind::users
                                  ? std::lcm(wire::user_record_wide, wire::user_record_narrow)
                                  : std::lcm(wire::attendance_record_wide, wire::attendance_record_narrow);
    return e.bytes / block;
}

bool mostly_odd(const OddRecords& r) { return 2 * r.count > r.records; }
bool at_least_half_odd(const OddRecords& r) { return 2 * r.count >= r.records; }

// 5a
bool could_be_right(const Evidence& e, const OddRecords& r) {
    return !mostly_odd(r) && r.count < std::max(odd_allowed_in_any_log + 1, wrong_width_odd(e));
}

// 5c
bool records_may_mislead(std::size_t a, std::size_t b) {
    const std::size_t slot = wire::attendance_record_slot, narrow = wire::attendance_record_narrow;
    return (a == slot && b == narrow) || (a == narrow && b == slot);
}

// 5b and 5c: `other` is clearly worse than `r`.
bool beats(const OddRecords& r, const OddRecords& other) {
    if (other.count < std::max<std::size_t>(1, clearly_worse_factor * r.count)) return false;
    return !records_may_mislead(r.width, other.width) || at_least_half_odd(other);
}

bool beats_every_other(const Evidence& e, const OddRecords& r) {
    return std::all_of(e.readings.begin(), e.readings.end(),
                       [&](const OddRecords& other) { return &other == &r || beats(r, other); });
}

// 6
bool stands_alone(const Evidence& e, const OddRecords& r) {
    if (r.count >= r.records || e.readings.size() < 2) return false;
    return std::all_of(e.readings.begin(), e.readings.end(), [&](const OddRecords& other) {
        return &other == &r || (mostly_odd(other) && beats(r, other));
    });
}

// 4a and 4b: nullopt when the records leave the count standing, else the
// width of a reading right against it (0 for none, when most are odd).
std::optional<std::size_t> refutation(const Evidence& e, const OddRecords& at) {
    if (stands_alone(e, at)) return std::nullopt;
    const OddRecords* rival = nullptr;
    for (const OddRecords& other : e.readings) {
        if (&other == &at || !could_be_right(e, other)) continue;
        if (beats(other, at) || (mostly_odd(at) && (!rival || other.count < rival->count))) rival = &other;
    }
    if (rival && beats(*rival, at)) return rival->width;
    if (mostly_odd(at)) return rival ? rival->width : 0;
    return std::nullopt;
}

// 4: a count of 16 that the 8-byte reading does as well for.
bool worth_confirming(const Evidence& e, const OddRecords& at) {
    return std::any_of(e.readings.begin(), e.readings.end(), [&](const OddRecords& other) {
        return other.width < at.width && records_may_mislead(at.width, other.width) && !beats(at, other);
    });
}

Decision decide(const Evidence& e) {
    const std::optional<std::size_t> counted = width_from_count(e.bytes, e.count);
    const bool counted_parsed = counted && parsed_width(e, *counted);
    if (e.count && !counted_parsed) {
        if (!e.asked_again) return {Verdict::count_again};
        if (counted) return {Verdict::unsupported, *counted};
    }
    if (counted_parsed) {
        const OddRecords& at = reading_at(e, *counted);
        if (const std::optional<std::size_t> rival = refutation(e, at)) {
            if (!e.asked_again) return {Verdict::count_again};
            return {Verdict::refuted, *counted, *rival};
        }
        if (!e.asked_again && worth_confirming(e, at)) return {Verdict::count_again};
        return {Verdict::counted, *counted};
    }
    for (const OddRecords& r : e.readings) {
        if ((could_be_right(e, r) && beats_every_other(e, r)) || stands_alone(e, r))
            return {Verdict::chosen_by_records, r.width};
    }
    return {Verdict::undecided};
}

// --- wording

// "40 and 16"
std::string width_list(const std::vector<std::size_t>& widths) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) text += i + 1 == widths.size() ? " and " : ", ";
        text += std::to_string(widths[i]);
    }
    return text;
}

// "odd records: 1 of 10 at width 40, 12 of 25 at width 16"
std::string odd_list(const std::vector<OddRecords>& readings) {
    std::string text = "odd records: ";
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(readings[i].count) + " of " + std::to_string(readings[i].records) +
                " at width " + std::to_string(readings[i].width);
    }
    return text;
}

// "80 record bytes with a second count of 2 records (width 40)"
std::string evidence_text(const Evidence& e) {
    std::string text = std::to_string(e.bytes) + " record bytes with ";
    if (!e.count) return text + "no record count";
    text += std::string(e.asked_again ? "a second count of " : "a count of ") + std::to_string(*e.count) +
            " records";
    const std::optional<std::size_t> counted = width_from_count(e.bytes, e.count);
    return text + (counted ? " (width " + std::to_string(*counted) + ")" : ", which does not divide them");
}

std::string what_to_do(RecordKind kind) {
    return std::string("; the terminal's ") + (kind == RecordKind::users ? "user list" : "attendance log") +
           " may be damaged or of a form we do not read: check its firmware; the next pass tries again";
}

std::string reading_text(const OddRecords& r) {
    return std::to_string(r.count) + " of " + std::to_string(r.records) + " look odd at width " +
           std::to_string(r.width);
}

std::string refuted_text(const Evidence& e, const Decision& d) {
    std::string text = "record width cannot be determined: " + evidence_text(e) +
                       ", but the records refute it: " + reading_text(reading_at(e, d.width));
    if (d.rival != 0) text += ", " + reading_text(reading_at(e, d.rival));
    return text + " (" + odd_list(e.readings) +
           "); nothing is read, since records read at a wrong width name made-up persons" +
           what_to_do(e.kind);
}

std::string undecided_text(const Evidence& e) {
    std::string verdict;
    if (e.readings.empty()) {
        verdict = "none of the widths " + width_list(e.parsed) + " divides them";
    } else {
        std::vector<std::size_t> dividing;
        std::vector<std::size_t> plausible;
        for (const OddRecords& r : e.readings) {
            dividing.push_back(r.width);
            if (could_be_right(e, r)) plausible.push_back(r.width);
        }
        if (plausible.empty()) {
            verdict = "the records are plausible at none of the widths " + width_list(dividing);
        } else if (plausible.size() > 1) {
            verdict = "the records are plausible at each of the widths " + width_list(plausible);
            if (plausible.size() == 2 && records_may_mislead(plausible[0], plausible[1]))
                verdict += ", which only a record count tells apart";
        } else {
            std::vector<std::size_t> others;
            for (std::size_t w : dividing) {
                if (w != plausible.front()) others.push_back(w);
            }
            verdict = "the records are plausible at width " + std::to_string(plausible.front()) +
                      ", but hardly less so at " + width_list(others);
        }
        verdict += " (" + odd_list(e.readings) + ")";
    }
    return "record width cannot be determined: " + evidence_text(e) + "; " + verdict + what_to_do(e.kind);
}

std::string unsupported_text(const Evidence& e, std::size_t width) {
    return "unsupported record width " + std::to_string(width) + ": " + std::to_string(e.bytes) +
           " record bytes for a count of " + std::to_string(*e.count) + " records; the widths read are " +
           width_list(e.parsed);
}

}  // namespace

WidthChoice record_width(ByteView records, std::optional<std::uint32_t> count, RecordKind kind,
                         bool asked_again) {
    WidthChoice choice;
    if (records.size == 0) return choice;
    Evidence e{records.size, kind, count, asked_again, widths_read(kind), {}};
    for (std::size_t w : e.parsed) {
        if (e.bytes % w == 0) e.readings.push_back(odd_records(records, w, kind));
    }
    const Decision d = decide(e);
    switch (d.verdict) {
        case Verdict::count_again:
            choice.count_again = true;
            return choice;
        case Verdict::chosen_by_records:
            choice.notes.push_back(evidence_text(e) + ": the records decide width " +
                                   std::to_string(d.width) + " (" + odd_list(e.readings) + "), using it");
            [[fallthrough]];
        case Verdict::counted:
            choice.width = d.width;
            choice.odd = reading_at(e, d.width);
            return choice;
        case Verdict::unsupported:
            throw ProtocolError(unsupported_text(e, d.width));
        case Verdict::refuted:
            throw ProtocolError(refuted_text(e, d));
        case Verdict::undecided:
            break;
    }
    throw ProtocolError(undecided_text(e));
}

}  // namespace zk::codec
