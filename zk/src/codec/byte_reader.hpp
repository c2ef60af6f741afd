// Bounds-checked reading and growing writing of little-endian wire bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zk::codec {

// A view of bytes we do not own (C++17 has no std::span).
struct ByteView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

inline ByteView view_of(const std::vector<std::uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

// Reads fields in order; any read past the end throws ProtocolError naming
// the field, its offset and how many bytes were missing.
class ByteReader {
public:
    ByteReader(ByteView bytes, std::string what);

    std::uint8_t u8(const char* field);
    std::uint16_t u16le(const char* field);
    std::uint32_t u32le(const char* field);
    const std::uint8_t* bytes(std::size_t n, const char* field);
    void skip(std::size_t n, const char* field) { bytes(n, field); }

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return bytes_.size - pos_; }

private:
    const std::uint8_t* take(std::size_t n, const char* field);

    ByteView bytes_;
    std::string what_;
    std::size_t pos_ = 0;
};

// Appends to a vector it grows, so our own writes cannot run off the end.
class ByteWriter {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16le(std::uint16_t v);
    void u32le(std::uint32_t v);
    void bytes(const std::uint8_t* p, std::size_t n);
    // The text, then zero bytes up to field_size (the caller has cut it to fit).
    void fixed_text(const std::string& text, std::size_t field_size);
    void zeros(std::size_t n) { out_.resize(out_.size() + n, 0); }

    std::size_t size() const { return out_.size(); }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

inline std::uint16_t load_u16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store_u16le(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_u32le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

}  // namespace zk::codec
