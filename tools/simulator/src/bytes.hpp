// Little-endian byte writing and bounds-checked reading for the simulator's
// own codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zksim {

using Bytes = std::vector<std::uint8_t>;

class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : out_(out) {}
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    // Writes `text` into a field of exactly `width` bytes: cut to the width,
    // the rest zero (so a full field has no NUL).
    void text(const std::string& text, std::size_t width);
    void bytes(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }

private:
    Bytes& out_;
};

// Reads from a byte range; every read checks the bounds and throws
// std::runtime_error naming the field and offset.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ByteReader(const Bytes& b) : ByteReader(b.data(), b.size()) {}
    std::uint8_t u8(const char* field);
    std::uint16_t u16(const char* field);
    std::uint32_t u32(const char* field);
    // A text field of `width` bytes, ending at the first NUL or the field's end.
    std::string text(std::size_t width, const char* field);
    void skip(std::size_t n, const char* field);
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }

private:
    void need(std::size_t n, const char* field) const;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Writes u16/u32 at a fixed offset of an existing buffer.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v);
void put_u32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint16_t get_u16(const std::uint8_t* p);
std::uint32_t get_u32(const std::uint8_t* p);

std::string hex(const std::uint8_t* data, std::size_t size);
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

}  // namespace zksim
