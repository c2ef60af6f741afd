// User records (their forms: record_forms.cpp), both ways.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/byte_reader.hpp"
#include "zk/types.hpp"

namespace zk::codec {

// A user as read, with the time-zone bytes a rewrite of its slot keeps
// (72-byte: mode and three zones @40..47; 28-byte: the zone bit set @22..23).
struct StoredUser {
    TerminalUser user;
    std::array<std::uint8_t, 8> zones{};
};

// One record of the given width (a form of record_forms.cpp). Remarks about odd content (a
// 28-byte card we cannot decode) are appended to notes when given.
StoredUser decode_user_record(ByteView record, std::size_t width, std::vector<std::string>* notes = nullptr);

std::vector<StoredUser> decode_user_records(ByteView bytes, std::size_t width,
                                            std::vector<std::string>* notes = nullptr);

// The record for slot uid of the given width; zones come from the slot's
// current record (zero when unknown). Throws InvalidArgumentError when a
// field cannot be stored: user_id too long or not decimal, card not decimal
// or too large, group or privilege out of range.
std::vector<std::uint8_t> encode_user_record(const TerminalUser& user, std::uint16_t uid, std::size_t width,
                                             const std::array<std::uint8_t, 8>& zones);

// The decoders and encoders of record_forms.cpp's rows, each reading or
// writing its layout (user_layout.hpp); a decoder's record bytes the caller
// has checked, and the notes it may be given are as above.
StoredUser decode_wide_user(const std::uint8_t* record, std::vector<std::string>* notes);
StoredUser decode_narrow_user(const std::uint8_t* record, std::vector<std::string>* notes);
std::vector<std::uint8_t> encode_wide_user(const TerminalUser& user, std::uint16_t uid,
                                           const std::array<std::uint8_t, 8>& zones);
std::vector<std::uint8_t> encode_narrow_user(const TerminalUser& user, std::uint16_t uid,
                                             const std::array<std::uint8_t, 8>& zones);

}  // namespace zk::codec
