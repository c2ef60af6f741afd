/*
 * Reads wire bytes as fields in order and builds wire bytes by appending. The reads go through
 * take, which checks the length and moves the one shared position, so a field comes back whole or
 * a ProtocolError is thrown. The writers add to the end of out_, so the order of the calls is the
 * layout on the wire.
 */
#include "codec/byte_reader.hpp"

#include <cassert>
#include <cstring>

#include "zk/errors.hpp"

namespace zk::codec {

ByteReader::ByteReader(ByteView bytes, std::string what) : bytes_(bytes), what_(std::move(what)) {}

const std::uint8_t* ByteReader::take(std::size_t n, const char* field) {
    // Comparing with the bytes left, rather than testing pos_ + n, cannot overflow for a huge n;
    // pos_ never passes the size, so the subtraction cannot wrap.
    if (n > bytes_.size - pos_) {
        throw ProtocolError(what_ + ": field " + field + " at offset " + std::to_string(pos_) + " needs " +
                            std::to_string(n) + " bytes, only " + std::to_string(bytes_.size - pos_) +
                            " left of " + std::to_string(bytes_.size));
    }
    const std::uint8_t* p = bytes_.data + pos_;
    pos_ += n;
    return p;
}

std::uint8_t ByteReader::u8(const char* field) { return *take(1, field); }
std::uint16_t ByteReader::u16le(const char* field) { return load_u16le(take(2, field)); }
std::uint32_t ByteReader::u32le(const char* field) { return load_u32le(take(4, field)); }
const std::uint8_t* ByteReader::bytes(std::size_t n, const char* field) { return take(n, field); }

void ByteWriter::bytes(const std::uint8_t* p, std::size_t n) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n == 0) return;
    // resize + memcpy rather than insert: GCC 12 warns falsely about insert at -O3.
    std::size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
}

void ByteWriter::u16le(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void ByteWriter::u32le(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out_.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

void ByteWriter::fixed_text(const std::string& text, std::size_t field_size) {
    assert(text.size() <= field_size);
    bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    zeros(field_size - text.size());
}

}  // namespace zk::codec
