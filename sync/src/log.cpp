#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/time_text.hpp"
#include "syncsvc/log.hpp"

namespace syncsvc {
namespace {

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

void write_console(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Returns an empty text on success, else what went wrong.
std::string append_to_file(const std::string& line, const std::string& filename) {
    std::FILE* file = std::fopen(filename.c_str(), "a");  // text mode: the platform's line end
    if (file == nullptr) return "cannot open '" + filename + "' for appending: " + std::strerror(errno);
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return "cannot write to '" + filename + "': " + std::strerror(write_errno);
    if (!closed) return "cannot write to '" + filename + "': " + std::strerror(errno);
    return {};
}

}  // namespace

void log_message(const std::string& message, const std::string& filename) noexcept {
    try {
        std::string time_text;
        try {
            time_text = common::now_time_text();
        } catch (const std::exception& e) {
            time_text = std::string("clock error: ") + e.what();
        }
        const std::string line = "[" + time_text + "] " + message + "\n";
        std::lock_guard<std::mutex> lock(log_mutex());
        write_console(line);
        const std::string failure = append_to_file(line, filename);
        if (!failure.empty()) write_console("[LOG ERROR] " + failure + "\n");
    } catch (...) {
        // Out of memory while building the line: nothing sensible is left to do.
    }
}

}  // namespace syncsvc
