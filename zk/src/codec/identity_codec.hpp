// Answers of the read-only identity and clock requests (docs/protocol.md §14).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/byte_reader.hpp"
#include "zk/types.hpp"

namespace zk::codec {

// The body of CMD_OPTIONS_RRQ: the name and its NUL.
std::vector<std::uint8_t> option_request(const std::string& name);

// The value of a "name=value" + NUL answer; nullopt when the terminal did
// not report it (no "=", another name, an empty value).
std::optional<std::string> decode_option_answer(ByteView data, const std::string& name);

// CMD_GET_VERSION's text up to its NUL, blanks around it removed; nullopt when empty.
std::optional<std::string> decode_version_answer(ByteView data);

// CMD_GET_TIME's packed u32. Throws ProtocolError when the answer is short;
// nullopt when the terminal's clock holds no real date.
std::optional<DateTime> decode_time_answer(ByteView data);

}  // namespace zk::codec
