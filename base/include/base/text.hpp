// Blanks and trimming of settings, header lines and the terminal's text answers.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// The C locale's white space, without asking the locale.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

inline std::string trim_left(const std::string& s) {
    std::size_t begin = 0;
    while (begin < s.size() && is_blank(s[begin])) ++begin;
    return s.substr(begin);
}

inline std::string trim_right(const std::string& s) {
    std::size_t end = s.size();
    while (end > 0 && is_blank(s[end - 1])) --end;
    return s.substr(0, end);
}

inline std::string trim(const std::string& s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_blank(s[begin])) ++begin;
    while (end > begin && is_blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Letters A-Z made lower case, every other byte kept (host names, keys).
inline std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace base
