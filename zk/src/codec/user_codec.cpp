/*
 * Translates user records between the terminal's bytes and TerminalUser, in a 72-byte and a
 * 28-byte layout. The functions that take a width look up the form for it and call that form's
 * decoder or encoder; a list of records is first checked for length and then decoded one by one.
 * The encoders run all their checks before they allocate the output, so a refused user throws and
 * leaves no half-written record. An over-long name or password is cut to its field, while an
 * identity or number that does not fit is refused.
 */
#include "codec/user_codec.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/utf8.hpp"
#include "base/visible_text.hpp"
#include "codec/record_forms.hpp"
#include "codec/text.hpp"
#include "codec/user_layout.hpp"
#include "zk/errors.hpp"
#include "zk/wire_constants.hpp"

namespace zk::codec {

// The second parameter has no name because this layout has nothing to remark on; it keeps the
// signature equal to decode_narrow_user's. The pointer carries no length, so a full record must
// lie behind it.
StoredUser decode_wide_user(const std::uint8_t* p, std::vector<std::string>*) {
    using L = layout::WideUser;
    StoredUser s;
    TerminalUser& u = s.user;
    u.uid = load_u16le(p + L::uid);
    u.privilege = p[L::privilege];
    // Raw: a password rewritten as read must stay the same bytes.
    u.password = raw_field(p + L::password, wire::wide_password_field);
    u.name = text_field(p + L::name, wire::wide_name_field);
    // Card numbers travel as text in TerminalUser: the bytes 39 30 00 00 load as 0x3039 and become
    // "12345".
    u.card = std::to_string(load_u32le(p + L::card));
    u.group_id = std::to_string(p[L::group]);
    std::copy(p + L::zones, p + L::zones + L::zones_size, s.zones.begin());
    u.user_id = text_field(p + L::user_id, wire::user_id_field);
    return s;
}

StoredUser decode_narrow_user(const std::uint8_t* p, std::vector<std::string>* notes) {
    using L = layout::NarrowUser;
    StoredUser s;
    TerminalUser& u = s.user;
    // Set before the card is looked at, because the note below reads the slot through *u.uid.
    u.uid = load_u16le(p + L::uid);
    u.privilege = p[L::privilege];
    u.password = raw_field(p + L::password, wire::narrow_password_field);
    u.name = text_field(p + L::name, wire::narrow_name_field);
    const std::uint8_t* card = p + L::card;
    // Only five zero bytes have a known meaning, card 0. Anything else leaves the card unset, and
    // without a notes list that happens silently.
    if (std::all_of(card, card + L::card_size, [](std::uint8_t b) { return b == 0; })) {
        u.card = "0";
    } else if (notes) {
        notes->push_back("user in slot " + std::to_string(*u.uid) +
                         ": 28-byte card field is not zero and its encoding is unknown; card left empty");
    }
    u.group_id = std::to_string(p[L::group]);
    // This layout fills only the first two of the eight zone bytes; the others stay zero from
    // StoredUser's initialiser.
    std::copy(p + L::zones, p + L::zones + L::zones_size, s.zones.begin());
    // The identity is a binary number here, not text, which is why the encoder accepts only
    // numbers that print back the same.
    u.user_id = std::to_string(load_u32le(p + L::user_id));
    return s;
}

namespace {

// A value in a message, quoted; a control byte in it would end the message
// at a NUL or act on the console that shows it.
std::string quoted(const std::string& text) { return "'" + base::visible_text(text) + "'"; }

// Refuses text holding a byte the field cannot hold. The rules are the ones
// a stored record is checked by when it is read (codec/plausibility.cpp):
// what this writes, the client never calls impossible when reading it back.
void check_bytes(const std::string& text, const char* field, bool (*allowed)(std::uint8_t),
                 const char* rule) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // char may be signed, so the cast makes a byte such as 0xE9 reach the predicate and the
        // hex text as 233 and not as a negative number.
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (allowed(b)) continue;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", b);
        // The position is counted from 1: a control byte after "ab" is reported at byte 3. The
        // field name goes in twice, in the text and as the exception's own argument.
        throw InvalidArgumentError(std::string(field) + " " + quoted(text) + " has " +
                                       (control_byte(b) ? "a control byte" : "a byte outside ASCII") + " (" +
                                       hex + ") at byte " + std::to_string(i + 1) + "; " + rule,
                                   field);
    }
}

bool not_control_byte(std::uint8_t b) { return !control_byte(b); }

// Any character set's text is kept as given, but a control byte shows as
// nothing sensible on the terminal's screen and marks the record as odd.
void check_name(const std::string& name) {
    check_bytes(name, "name", not_control_byte, "a name on the terminal cannot hold one");
}

// Refuses an empty string, signs and blanks, so decimal below needs no check of its own for them.
bool all_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal text to a number no larger than max; nullopt when it is not.
std::optional<std::uint64_t> decimal(const std::string& text, std::uint64_t max) {
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the value is at most max before the next multiplication and
        // cannot overflow 64 bits with the limits used here. With max 255, "256" runs 2, 25, 256
        // and is refused at the last digit. Leading zeros pass: "007" gives 7.
        if (value > max) return std::nullopt;
    }
    return value;
}

std::uint8_t privilege_byte(int privilege) {
    // Checked while still an int, because the cast below would quietly turn 256 into 0.
    if (privilege < 0 || privilege > 255) {
        throw InvalidArgumentError("privilege " + std::to_string(privilege) + " is outside 0..255",
                                   "privilege");
    }
    return static_cast<std::uint8_t>(privilege);
}

std::uint8_t group_byte(const std::string& group_id) {
    // An empty group is not an error but takes the default; any other text must be a number that
    // fits the one byte.
    if (group_id.empty()) return wire::default_group;
    std::optional<std::uint64_t> group = decimal(group_id, 255);
    if (!group) {
        throw InvalidArgumentError("group_id " + quoted(group_id) + " is not a decimal number 0..255",
                                   "group_id");
    }
    return static_cast<std::uint8_t>(*group);
}

std::uint32_t card_number(const std::string& card) {
    // An empty card is written as 0, just like the text "0".
    if (card.empty()) return 0;
    std::optional<std::uint64_t> value = decimal(card, 0xFFFFFFFFu);
    if (!value) {
        throw InvalidArgumentError("card " + quoted(card) + " is not a decimal number 0..4294967295", "card");
    }
    return static_cast<std::uint32_t>(*value);
}

// Text into its zeroed field; the caller has cut it to fit.
void put_text(std::uint8_t* field, const std::string& text) { std::copy(text.begin(), text.end(), field); }

}  // namespace

std::vector<std::uint8_t> encode_wide_user(const TerminalUser& u, std::uint16_t uid,
                                           const std::array<std::uint8_t, 8>& zones) {
    using L = layout::WideUser;
    // An identity: never cut to fit.
    if (u.user_id.empty()) {
        throw InvalidArgumentError("user_id is empty; the terminal needs 1 to 9 bytes", "user_id");
    }
    // A byte of 0x80 or above is refused here, although the name may hold such bytes.
    check_bytes(u.user_id, "user_id", printable_ascii,
                "the terminal keeps an enrolment number as printable ASCII (letters, digits, punctuation "
                "and blanks)");
    // Exactly the field's size is allowed, so a 9-byte user_id fills its field and has no NUL
    // after it.
    if (u.user_id.size() > wire::user_id_field) {
        throw InvalidArgumentError(
            "user_id " + quoted(u.user_id) + " has " + std::to_string(u.user_id.size()) +
                " bytes; the terminal's field holds at most " + std::to_string(wire::user_id_field),
            "user_id");
    }
    check_name(u.name);
    std::uint8_t privilege = privilege_byte(u.privilege);
    std::uint32_t card = card_number(u.card);
    std::uint8_t group = group_byte(u.group_id);
    // The zero fill does part of the work: it pads short texts with NULs and leaves the bytes from
    // L::reserved to the end zero.
    std::vector<std::uint8_t> out(L::size, 0);
    std::uint8_t* p = out.data();
    store_u16le(p + L::uid, uid);
    p[L::privilege] = privilege;
    put_text(p + L::password, base::utf8_prefix(u.password, wire::wide_password_field));
    // The name needs its NUL, so 23 bytes at most.
    put_text(p + L::name, base::utf8_prefix(u.name, wire::wide_name_field - 1));
    store_u32le(p + L::card, card);
    p[L::group] = group;
    std::copy(zones.begin(), zones.begin() + L::zones_size, p + L::zones);
    // Goes in uncut, which is within bounds only because the length was checked above.
    put_text(p + L::user_id, u.user_id);
    return out;
}

std::vector<std::uint8_t> encode_narrow_user(const TerminalUser& u, std::uint16_t uid,
                                             const std::array<std::uint8_t, 8>& zones) {
    using L = layout::NarrowUser;
    // Leading zeros would not survive the round trip ("007" reads back as "7").
    std::optional<std::uint64_t> user_number = decimal(u.user_id, 0xFFFFFFFFu);
    // decimal accepts leading zeros, so they are tested apart; the size test lets the plain "0"
    // through.
    if (!user_number || (u.user_id.size() > 1 && u.user_id[0] == '0')) {
        throw InvalidArgumentError("user_id " + quoted(u.user_id) +
                                       " must be a decimal number 0..4294967295 without leading zeros on a "
                                       "terminal with 28-byte user records",
                                   "user_id");
    }
    check_name(u.name);
    std::uint8_t privilege = privilege_byte(u.privilege);
    // Text that is no number throws inside card_number already; this refuses valid numbers other
    // than 0, while an empty card passes.
    if (card_number(u.card) != 0) {
        throw InvalidArgumentError(
            "card " + quoted(u.card) +
                " cannot be stored: terminals with 28-byte user records take only card 0",
            "card");
    }
    std::uint8_t group = group_byte(u.group_id);
    // The card's five bytes are not written later, so they stay zero, which decode_narrow_user
    // reads back as "0".
    std::vector<std::uint8_t> out(L::size, 0);
    std::uint8_t* p = out.data();
    store_u16le(p + L::uid, uid);
    p[L::privilege] = privilege;
    put_text(p + L::password, base::utf8_prefix(u.password, wire::narrow_password_field));
    // Unlike the wide name, this one may fill its whole field, with no byte kept for a NUL.
    put_text(p + L::name, base::utf8_prefix(u.name, wire::narrow_name_field));
    p[L::group] = group;
    // Takes the two bytes this layout has and ignores the other six of the array.
    std::copy(zones.begin(), zones.begin() + L::zones_size, p + L::zones);
    store_u32le(p + L::user_id, static_cast<std::uint32_t>(*user_number));
    return out;
}

StoredUser decode_user_record(ByteView record, std::size_t width, std::vector<std::string>* notes) {
    const UserForm& form = user_form(width);
    // The decoders take a bare pointer, so the record's length has to be settled against the width
    // here, before the call.
    return form.decode(record_bytes(record, width, form.name), notes);
}

std::vector<StoredUser> decode_user_records(ByteView bytes, std::size_t width,
                                            std::vector<std::string>* notes) {
    // Zero is tested first because a remainder by zero is undefined. No bytes at all is a valid
    // input and gives an empty list.
    if (width == 0 || bytes.size % width != 0) {
        throw ProtocolError(std::to_string(bytes.size) + " record bytes are no multiple of the width " +
                            std::to_string(width));
    }
    std::vector<StoredUser> users;
    users.reserve(bytes.size / width);
    for (std::size_t at = 0; at < bytes.size; at += width) {
        // Each view covers one record: 144 bytes of width 72 are read at offsets 0 and 72. Remarks
        // from all records collect in the same notes list.
        users.push_back(decode_user_record({bytes.data + at, width}, width, notes));
    }
    return users;
}

std::vector<std::uint8_t> encode_user_record(const TerminalUser& user, std::uint16_t uid, std::size_t width,
                                             const std::array<std::uint8_t, 8>& zones) {
    const UserForm* form = find_user_form(width);
    // An unknown width is reported as a bad argument, where decode_user_records reports a bad
    // length as a protocol error.
    if (!form) throw InvalidArgumentError("cannot write users of record width " + std::to_string(width));
    return form->encode(user, uid, zones);
}

}  // namespace zk::codec
