/*
 * Converts the terminal's packed u32 and six-byte times to a DateTime, and a DateTime back to the
 * u32. Decoding peels units off from the seconds up and encoding multiplies them in from the year
 * down, so both must keep the same radixes.
 */
#include "codec/time_codec.hpp"

#include "base/date_time.hpp"

namespace zk::codec {

std::optional<DateTime> decode_packed_time(std::uint32_t value) {
    DateTime t;
    t.second = static_cast<int>(value % 60);
    value /= 60;
    t.minute = static_cast<int>(value % 60);
    value /= 60;
    t.hour = static_cast<int>(value % 24);
    value /= 24;
    // Day and month count from 0 in the packed value, hence the + 1 here and the - 1 when
    // encoding.
    t.day = static_cast<int>(value % 31) + 1;
    value /= 31;
    t.month = static_cast<int>(value % 12) + 1;
    t.year = static_cast<int>(value / 12) + 2000;
    if (!base::is_real_date_time(t)) return std::nullopt;
    return t;
}

std::uint32_t encode_packed_time(const DateTime& t) {
    std::uint32_t v =
        static_cast<std::uint32_t>(t.year - 2000) * 12 + static_cast<std::uint32_t>(t.month - 1);
    // Month count 290 and day 5 give 290 * 31 + 4 = 8994; decoding gets back 8994 % 31 + 1 = 5 and
    // 8994 / 31 = 290.
    v = v * 31 + static_cast<std::uint32_t>(t.day - 1);
    v = v * 24 + static_cast<std::uint32_t>(t.hour);
    v = v * 60 + static_cast<std::uint32_t>(t.minute);
    return v * 60 + static_cast<std::uint32_t>(t.second);
}

std::optional<DateTime> decode_event_time(const std::uint8_t* six) {
    DateTime t{2000 + six[0], six[1], six[2], six[3], six[4], six[5]};
    if (!base::is_real_date_time(t)) return std::nullopt;
    return t;
}

}  // namespace zk::codec
