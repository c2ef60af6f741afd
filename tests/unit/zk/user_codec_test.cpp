/*
 * Pins down how user records are read and written in their two widths, 72 and 28 bytes. Reading is
 * checked against fixed bytes, writing against a captured frame, and then the two are run against
 * each other so that a value survives the round trip. The last test walks a table of inputs
 * through the encoder: a row is either refused with an error naming the field, or written, checked
 * for plausibility and decoded again. The widths differ in field sizes and in how they hold the
 * user number, so most rules are tried on both.
 */
#include "codec/user_codec.hpp"

#include <gtest/gtest.h>

#include "codec/frame.hpp"
#include "codec/plausibility.hpp"
#include "test_support.hpp"

namespace zk::test {
namespace {

// A 28-byte user: uid 7, privilege 1, password "12", name "Anna", card zero,
// group 1, zones 0x0003, user number 4711.
const Bytes narrow_user = {0x07, 0x00, 0x01, 0x31, 0x32, 0x00, 0x00, 0x00, 0x41, 0x6E,
                           0x6E, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x01, 0x03, 0x00, 0x67, 0x12, 0x00, 0x00};

TEST(UserRecord, Wide72FromA12) {
    codec::StoredUser s = codec::decode_user_record(view(a12), 72);
    EXPECT_EQ(s.user.uid, 13);
    EXPECT_EQ(s.user.privilege, 0);
    EXPECT_EQ(s.user.password, "444");  // leftovers after the NUL ignored
    EXPECT_EQ(s.user.name, "Ned");
    EXPECT_EQ(s.user.card, "222");
    EXPECT_EQ(s.user.group_id, "2");
    EXPECT_EQ(s.user.user_id, "555");
    EXPECT_EQ(s.zones, (std::array<std::uint8_t, 8>{0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}));
}

// The narrow record keeps the user number as a little-endian integer, not as text: 67 12 00 00 is
// 0x1267, which reads back as "4711".
TEST(UserRecord, Narrow28) {
    std::vector<std::string> notes;
    codec::StoredUser s = codec::decode_user_record(view(narrow_user), 28, &notes);
    EXPECT_EQ(s.user.uid, 7);
    EXPECT_EQ(s.user.privilege, 1);
    EXPECT_EQ(s.user.password, "12");
    EXPECT_EQ(s.user.name, "Anna");
    EXPECT_EQ(s.user.card, "0");
    EXPECT_EQ(s.user.group_id, "1");
    EXPECT_EQ(s.user.user_id, "4711");
    EXPECT_TRUE(notes.empty());

    // A nonzero card in a narrow record is not reported as a number: the card comes back empty and
    // a note is added. The same notes vector is reused, so a size of 1 also relies on the first
    // decode having added nothing.
    Bytes with_card = narrow_user;
    with_card[17] = 0x05;
    s = codec::decode_user_record(view(with_card), 28, &notes);
    EXPECT_EQ(s.user.card, "");
    EXPECT_EQ(notes.size(), 1u);
}

// Each length from zero to one byte short must throw, so no field may be read before the length is
// known to be enough. Width 49 is refused for itself, since a12 holds enough bytes for it.
TEST(UserRecord, TruncatedRecordsAreRejected) {
    for (std::size_t n = 0; n < 72; ++n)
        EXPECT_THROW(codec::decode_user_record({a12.data(), n}, 72), ProtocolError);
    for (std::size_t n = 0; n < 28; ++n) {
        EXPECT_THROW(codec::decode_user_record({narrow_user.data(), n}, 28), ProtocolError);
    }
    expect_protocol_error([] { codec::decode_user_record(view(a12), 49); }, "unsupported record width 49");
}

TEST(UserRecord, EncodesA14ExceptItsStrayByte) {
    TerminalUser u;
    u.user_id = "11224488";
    u.name = "Nuevo";
    u.privilege = 6;
    u.password = "123456";
    u.group_id = "1";
    u.card = "6543";
    // The uid, the width and the zones are arguments of their own; the rest of the record comes
    // from the user.
    Bytes record = codec::encode_user_record(u, 14, 72, {});
    Bytes frame = codec::encode_tcp_frame(8, 0x8A9D, 92, view(record));
    // Fatal on a mismatch, because the loop below indexes both buffers up to the size of a14.
    ASSERT_EQ(frame.size(), a14.size());
    for (std::size_t i = 0; i < a14.size(); ++i) {
        // Byte 26 is the stray one, and bytes 10 and 11 hold the checksum, which covers it and so
        // differs as well. The encoder's own value for byte 26 is checked after the loop.
        if (i == 26 || i == 10 || i == 11) continue;
        EXPECT_EQ(frame[i], a14[i]) << "offset " << i;
    }
    EXPECT_EQ(frame[26], 0x00);
    // Our checksum is the one the goldens verified.
    EXPECT_NO_THROW(codec::decode_tcp_frame(view(frame)));
}

// The values sit at the edges of their fields: uid 300 needs both of its bytes, the card is the
// largest 32-bit number, and the name has two-byte characters but stays within the 23 bytes kept.
TEST(UserRecord, WriteThenReadKeepsEveryField) {
    TerminalUser u;
    u.user_id = "123456789";
    u.name = "Zoë Ångström";
    u.privilege = 14;
    u.password = "87654321";  // full field, no NUL
    u.group_id = "7";
    u.card = "4294967295";
    std::array<std::uint8_t, 8> zones = {1, 0, 3, 0, 0, 0, 0, 0};
    // The encoded bytes are a temporary that lives until the end of this statement, so the view is
    // valid during the decode and no longer.
    codec::StoredUser s = codec::decode_user_record(view(codec::encode_user_record(u, 300, 72, zones)), 72);
    EXPECT_EQ(s.user.uid, 300);
    EXPECT_EQ(s.user.user_id, u.user_id);
    EXPECT_EQ(s.user.name, u.name);
    EXPECT_EQ(s.user.privilege, 14);
    EXPECT_EQ(s.user.password, u.password);
    EXPECT_EQ(s.user.group_id, "7");
    EXPECT_EQ(s.user.card, u.card);
    EXPECT_EQ(s.zones, zones);
}

// A password is handled as raw bytes, with no UTF-8 repair or replacement in either direction.
// Otherwise reading a user and writing it back would change the password.
TEST(UserRecord, PasswordBytesSurviveReadThenWrite) {
    // Bytes that are no UTF-8 (a lone 0xB5, 0xFF), then leftovers after the NUL.
    Bytes wide = a12;
    const Bytes password = {0xB5, 0x31, 0xFF, 0x00};
    std::copy(password.begin(), password.end(), wide.begin() + 3);
    Bytes narrow = narrow_user;
    // The password starts at offset 3 in both widths, and only its length differs: 8 bytes in the
    // wide record, 5 in the narrow one.
    std::copy(password.begin(), password.end(), narrow.begin() + 3);
    // The last byte, 0xC3, would start a two-byte character. It must survive, so the trimming to
    // whole characters done for names must not be applied to passwords.
    const Bytes full = {0xE9, 0x80, 0x31, 0x32, 0xC3};  // fills the 5-byte field, no NUL
    Bytes narrow_full = narrow_user;
    std::copy(full.begin(), full.end(), narrow_full.begin() + 3);
    // The record is held by reference, so the buffers above have to outlive the loop.
    struct Case {
        const Bytes& record;
        std::size_t width, field;
        std::string expected;
    };
    for (const Case& c : {Case{wide, 72, 8, "\xB5\x31\xFF"}, Case{narrow, 28, 5, "\xB5\x31\xFF"},
                          Case{narrow_full, 28, 5, "\xE9\x80\x31\x32\xC3"}}) {
        SCOPED_TRACE(c.expected.size());
        codec::StoredUser s = codec::decode_user_record(view(c.record), c.width);
        EXPECT_EQ(s.user.password, c.expected);
        // Written back: the same bytes, zero-filled after them.
        Bytes field(c.expected.begin(), c.expected.end());
        // Bytes after the NUL in the source record are not carried over. For the wide case the
        // expected field is B5 31 FF followed by five zeros.
        field.resize(c.field, 0);
        Bytes again = codec::encode_user_record(s.user, *s.user.uid, c.width, s.zones);
        EXPECT_EQ(Bytes(again.begin() + 3, again.begin() + 3 + static_cast<std::ptrdiff_t>(c.field)), field);
    }
}

// One row of the table in WriteRules. Rows are filled by position and may stop early, so a new
// member belongs at the end with a default.
struct WriteCase {
    const char* what;
    std::size_t width;
    TerminalUser user;
    const char* error;  // part of the message, or nullptr when the write is fine
    // An empty string here and in the two members below means "not checked", so a row cannot use
    // them to demand an empty value.
    std::string name_read_back = {};
    std::string password_read_back = {};
    std::string group_read_back = {};
};

// The text arguments are all strings, so two swapped ones still compile; mind the order card,
// group, password. The uid stays unset because the encoder takes it separately.
TerminalUser make_user(std::string user_id, std::string name = "A", std::string card = "",
                       std::string group = "", std::string password = "", int privilege = 0) {
    TerminalUser u;
    u.user_id = std::move(user_id);
    u.name = std::move(name);
    u.card = std::move(card);
    u.group_id = std::move(group);
    u.password = std::move(password);
    u.privilege = privilege;
    return u;
}

// Text that is too long is cut for names and passwords but refused for a user_id, since a
// shortened number would mean another user.
TEST(UserRecord, WriteRules) {
    // Longer than the 23 bytes a wide name keeps, so 7 of the 30 are dropped.
    const std::string long_name(30, 'x');
    // 22 ASCII bytes then a 2-byte character: 24 bytes, cut before the character.
    const std::string name_with_split = std::string(22, 'n') + "é";
    // Byte positions in the messages count from 1. Control bytes are looked for before a name is
    // cut, hence the error at byte 31 of a name that keeps 23. Literals are split after an escape
    // where the next character would be taken as part of it, and the user_id holding a NUL needs
    // its explicit length of 4, or the string would end at "12".
    const WriteCase cases[] = {
        {"user_id of 9 bytes", 72, make_user("123456789"), nullptr},
        {"user_id of 10 bytes is never truncated", 72, make_user("1234567890"), "user_id '1234567890'"},
        {"empty user_id", 72, make_user(""), "user_id is empty"},
        // An enrolment number is printable ASCII: what the client calls an
        // impossible user record when it reads one back.
        {"user_id with NUL", 72,
         make_user(std::string("12\0"
                               "3",
                               4)),
         "user_id '12\\x003' has a control byte (0x00) at byte 3"},
        {"user_id with an escape sequence", 72, make_user("10\x1b[0m2"),
         "user_id '10\\x1b[0m2' has a control byte (0x1B) at byte 3; the terminal keeps an enrolment number "
         "as printable ASCII"},
        {"user_id with DEL", 72, make_user("7\x7f"), "control byte (0x7F) at byte 2"},
        {"user_id outside ASCII", 72, make_user("J\xC3\xA9"), "a byte outside ASCII (0xC3) at byte 2"},
        {"user_id with blanks and punctuation", 72, make_user("A-1 b/2~"), nullptr},
        {"name with a line break", 72, make_user("1", "Ann\nBob"),
         "name 'Ann\\x0aBob' has a control byte (0x0A) at byte 4"},
        {"name with a control byte past the 23 kept", 72, make_user("1", std::string(30, 'x') + "\t"),
         "control byte (0x09) at byte 31"},
        // Characters, not bytes: the terminal shows whatever its character
        // set makes of them, and the stored record reads back as plausible.
        {"name with a C1 control and a right-to-left override", 72,
         make_user("1",
                   "A\xC2\x9B"
                   "B\xE2\x80\xAE"
                   "C"),
         nullptr,
         "A\xC2\x9B"
         "B\xE2\x80\xAE"
         "C"},
        {"card not decimal", 72, make_user("1", "A", "12a"), "card '12a'"},
        {"card past u32", 72, make_user("1", "A", "4294967296"), "card '4294967296'"},
        {"group past 255", 72, make_user("1", "A", "", "256"), "group_id '256'"},
        {"group not decimal", 72, make_user("1", "A", "", "x"), "group_id 'x'"},
        {"privilege past 255", 72, make_user("1", "A", "", "", "", 256), "privilege 256"},
        {"negative privilege", 72, make_user("1", "A", "", "", "", -1), "privilege -1"},
        {"long name cut to 23 bytes", 72, make_user("1", long_name), nullptr, std::string(23, 'x')},
        {"name cut on a character boundary", 72, make_user("1", name_with_split), nullptr,
         std::string(22, 'n')},
        {"password cut to the field", 72, make_user("1", "A", "", "", "123456789"), nullptr, "A", "12345678"},
        {"empty group is group 1", 72, make_user("1", "A", "", ""), nullptr, "A", "", "1"},
        {"narrow: decimal user_id", 28, make_user("4711"), nullptr},
        {"narrow: leading zero", 28, make_user("007"), "without leading zeros"},
        {"narrow: user_id not decimal", 28, make_user("A1"), "user_id 'A1'"},
        {"narrow: name with a control byte", 28, make_user("1", "A\x1b"), "control byte (0x1B)"},
        {"narrow: user_id past u32", 28, make_user("4294967296"), "user_id '4294967296'"},
        {"narrow: a card cannot be stored", 28, make_user("1", "A", "5"), "only card 0"},
        {"narrow: card 0 is fine", 28, make_user("1", "A", "0"), nullptr},
        {"narrow: name cut to 8 bytes", 28, make_user("1", "Alexandra"), nullptr, "Alexandr"},
        {"narrow: password cut to 5 bytes", 28, make_user("1", "A", "", "", "123456"), nullptr, "A", "12345"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.error) {
            try {
                codec::encode_user_record(c.user, 1, c.width, {});
                ADD_FAILURE() << "no error";
            } catch (const InvalidArgumentError& e) {
                // The expected text may stand anywhere in the message, but the field name must
                // open it: rfind from position 0 can match only at the start.
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
                // The field at fault is named for the caller, as the message begins.
                EXPECT_EQ(std::string(e.what()).rfind(std::string(e.field()) + " ", 0), 0u) << e.field();
            }
            // A refused row has no record to read back.
            continue;
        }
        Bytes record = codec::encode_user_record(c.user, 1, c.width, {});
        ASSERT_EQ(record.size(), c.width);
        // Ties the encoder to the plausibility check used on records that are read, so a change to
        // one rule without the other shows up here.
        EXPECT_TRUE(plausible(view(record), c.width, codec::RecordKind::users))
            << "written, and then read back as an impossible record";
        codec::StoredUser s = codec::decode_user_record(view(record), c.width);
        // Compared for all written rows, as a user_id is never altered. The narrow width stores a
        // number, so "007" would return as "7", which is why leading zeros are refused there.
        EXPECT_EQ(s.user.user_id, c.user.user_id);
        if (!c.name_read_back.empty()) {
            EXPECT_EQ(s.user.name, c.name_read_back);
        }
        if (!c.password_read_back.empty()) {
            EXPECT_EQ(s.user.password, c.password_read_back);
        }
        if (!c.group_read_back.empty()) {
            EXPECT_EQ(s.user.group_id, c.group_read_back);
        }
    }
}

}  // namespace
}  // namespace zk::test
