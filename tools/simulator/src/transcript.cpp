/*
 * Appends timestamped text lines to a log file that several threads may share. frame() and note()
 * build the complete line first and hand it to line(), where the mutex keeps lines from mixing. A
 * default-constructed object has open_ false and drops everything.
 */
#include "transcript.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace zksim {
namespace {

std::string now_text() {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The part of the second that strftime cannot print: 1700000000042 ms leaves 42, written as
    // ".042".
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms));
    return out;
}

}  // namespace

Transcript::Transcript(const std::filesystem::path& path) : out_(path, std::ios::app), open_(true) {
    if (!out_) throw std::runtime_error("cannot open transcript file " + path.string() + " for appending");
}

void Transcript::frame(const char* direction, const std::string& link, const std::uint8_t* data,
                       std::size_t size) {
    if (!open_) return;
    line(std::string(direction) + " " + now_text() + " " + link + " " + hex(data, size));
}

void Transcript::note(const std::string& link, const std::string& text) {
    if (!open_) return;
    line("note " + now_text() + " " + link + " " + text);
}

// Time stamps are taken before this lock, so lines from different threads can land slightly out of
// time order.
void Transcript::line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << text << '\n';
    out_.flush();
}

}  // namespace zksim
