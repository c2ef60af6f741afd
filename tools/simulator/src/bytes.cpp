/*
 * Packs and unpacks the little-endian integers and fixed-width text fields of packets, and prints
 * bytes as hex. The writer appends to the caller's vector, while put_u16 and put_u32 overwrite
 * bytes already there. Reads through ByteReader pass need() before they touch data or move the
 * position, so a failed read leaves the position where it was.
 */
#include "bytes.hpp"

#include <stdexcept>

namespace zksim {

void ByteWriter::u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void ByteWriter::u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
}

void ByteWriter::text(const std::string& text, std::size_t width) {
    std::size_t n = text.size() < width ? text.size() : width;
    out_.insert(out_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    zeros(width - n);
}

void ByteReader::need(std::size_t n, const char* field) const {
    // Compared with what is left rather than as pos_ + n, which could overflow for a huge n. The
    // subtraction cannot wrap, because pos_ moves only after this check and so stays within size_.
    if (n > size_ - pos_) {
        throw std::runtime_error(std::string("expected ") + std::to_string(n) + " bytes of " + field +
                                 " at offset " + std::to_string(pos_) + ", only " +
                                 std::to_string(size_ - pos_) + " left");
    }
}

std::uint8_t ByteReader::u8(const char* field) {
    need(1, field);
    return data_[pos_++];
}

std::uint16_t ByteReader::u16(const char* field) {
    need(2, field);
    std::uint16_t v = get_u16(data_ + pos_);
    pos_ += 2;
    return v;
}

std::uint32_t ByteReader::u32(const char* field) {
    need(4, field);
    std::uint32_t v = get_u32(data_ + pos_);
    pos_ += 4;
    return v;
}

std::string ByteReader::text(std::size_t width, const char* field) {
    need(width, field);
    std::size_t n = 0;
    while (n < width && data_[pos_ + n] != 0) ++n;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    // Moves by the full width, not by the text length, so the next field starts in the right
    // place: "12" in a 9-byte field gives 2 characters and consumes 9 bytes.
    pos_ += width;
    return s;
}

void ByteReader::skip(std::size_t n, const char* field) {
    need(n, field);
    pos_ += n;
}

// at() throws std::out_of_range when the buffer is too short; the buffer is never grown here.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v & 0xFF);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    put_u16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
    put_u16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// No bounds check: the caller must have two readable bytes at p. The bytes 34 12 give 0x1234.
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(get_u16(p)) | (static_cast<std::uint32_t>(get_u16(p + 2)) << 16);
}

std::string hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i) s.push_back(' ');
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 0x0F]);
    }
    return s;
}

}  // namespace zksim
