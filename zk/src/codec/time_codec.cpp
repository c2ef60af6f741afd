#include "codec/time_codec.hpp"

namespace zk::codec {
namespace {

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool is_real_date_time(const DateTime& t) {
    if (t.month < 1 || t.month > 12) return false;
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return false;
    return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60;
}

std::optional<DateTime> decode_packed_time(std::uint32_t value) {
    DateTime t;
    t.second = static_cast<int>(value % 60);
    value /= 60;
    t.minute = static_cast<int>(value % 60);
    value /= 60;
    t.hour = static_cast<int>(value % 24);
    value /= 24;
    t.day = static_cast<int>(value % 31) + 1;
    value /= 31;
    t.month = static_cast<int>(value % 12) + 1;
    t.year = static_cast<int>(value / 12) + 2000;
    if (!is_real_date_time(t)) return std::nullopt;
    return t;
}

std::uint32_t encode_packed_time(const DateTime& t) {
    std::uint32_t v = static_cast<std::uint32_t>(t.year - 2000) * 12 + static_cast<std::uint32_t>(t.month - 1);
    v = v * 31 + static_cast<std::uint32_t>(t.day - 1);
    v = v * 24 + static_cast<std::uint32_t>(t.hour);
    v = v * 60 + static_cast<std::uint32_t>(t.minute);
    return v * 60 + static_cast<std::uint32_t>(t.second);
}

std::optional<DateTime> decode_event_time(const std::uint8_t* six) {
    DateTime t{2000 + six[0], six[1], six[2], six[3], six[4], six[5]};
    if (!is_real_date_time(t)) return std::nullopt;
    return t;
}

}  // namespace zk::codec
