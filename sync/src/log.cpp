#include "syncsvc/log.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/visible_text.hpp"
#include "common/own_file.hpp"
#include "common/time_text.hpp"

namespace syncsvc {
namespace {

namespace fs = std::filesystem;

// Everything below is used under this lock only.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

LogLimits limits;
bool rotation_failure_reported = false;
bool closed = false;  // after the last entry of the run

void write_console(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Bytes the line takes in the file: text mode writes the platform's line end.
std::uint64_t file_bytes(const std::string& line) {
#ifdef _WIN32
    return line.size() + static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\n'));
#else
    return line.size();
#endif
}

std::string numbered(const std::string& filename, int n) { return filename + "." + std::to_string(n); }

// Moves the file to "<file>.1" behind the older ones. Only the step that
// frees a place is done: after a failure nothing is moved twice and no
// older file is removed again at the next attempt. Returns an empty text,
// else what went wrong.
std::string rotate(const std::string& filename, int files) {
    std::error_code ec;
    int free_slot = 0;
    for (int n = 1; n <= files && free_slot == 0; ++n) {
        if (!fs::exists(fs::symlink_status(numbered(filename, n), ec))) free_slot = n;
    }
    if (free_slot == 0) {
        free_slot = files;
        const std::string oldest = numbered(filename, files);
        if (!fs::is_regular_file(fs::symlink_status(oldest, ec))) return "'" + oldest + "' is not a file";
        if (!fs::remove(oldest, ec)) return "cannot remove '" + oldest + "': " + ec.message();
    }
    for (int n = free_slot - 1; n >= 1; --n) {
        const std::string from = numbered(filename, n);
        // Only our own files are moved, never a folder someone put in the way.
        if (!fs::is_regular_file(fs::symlink_status(from, ec))) return "'" + from + "' is not a file";
        fs::rename(from, numbered(filename, n + 1), ec);
        if (ec) return "cannot rename '" + from + "' to '" + numbered(filename, n + 1) + "': " + ec.message();
    }
    fs::rename(filename, numbered(filename, 1), ec);
    // On Windows this fails while another program holds the file open.
    if (ec) return "cannot rename '" + filename + "' to '" + numbered(filename, 1) + "': " + ec.message();
    return {};
}

void rotate_if_full(const std::string& filename, std::uint64_t entry_bytes) {
    std::error_code ec;
    // Only our own file is moved; anything else is reported by the append.
    if (!fs::is_regular_file(fs::symlink_status(filename, ec))) return;
    const std::uintmax_t size = fs::file_size(filename, ec);
    if (ec || size == 0 || size + entry_bytes <= limits.max_bytes) return;
    const std::string failure = rotate(filename, limits.files);
    if (failure.empty()) {
        rotation_failure_reported = false;
    } else if (!rotation_failure_reported) {
        rotation_failure_reported = true;
        write_console("[LOG ERROR] cannot rotate '" + filename + "': " + failure + "; entries go on into '" +
                      filename + "' (reported once)\n");
    }
}

// The line as the file holds it: a text file ends its lines as the platform does.
std::string file_text(const std::string& line) {
#ifdef _WIN32
    std::string text;
    text.reserve(file_bytes(line));
    for (char c : line) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
#else
    return line;
#endif
}

// Returns an empty text on success, else what went wrong. A log.txt that
// someone replaced by a link, a folder or a FIFO is refused at once and the
// entry stays on the console: nothing is written through a link, and a FIFO
// without a reader cannot hold up the log (and with it every worker and the
// stop).
std::string append_to_file(const std::string& line, const std::string& filename) {
    try {
        common::OwnFile file = common::open_own_file(filename, common::OwnFileUse::append);
        file.write(file_text(line));
        file.close();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

void write_entry(const std::string& message, const std::string& filename, bool last) noexcept {
    try {
        std::string time_text;
        try {
            time_text = common::now_time_text();
        } catch (const std::exception& e) {
            time_text = std::string("clock error: ") + e.what();
        }
        // User ids, names and answers come from terminals and the service: a
        // control character in them must not reach the operator's screen raw,
        // and no line of theirs may pass for an entry. A multi-line answer
        // stays readable, each line after the first indented.
        const std::string line =
            "[" + time_text + "] " + base::visible_text(message, base::LineBreaks::continued) + "\n";
        std::lock_guard<std::mutex> lock(log_mutex());
        if (closed) return;
        closed = last;
        write_console(line);
        rotate_if_full(filename, file_bytes(line));
        const std::string failure = append_to_file(line, filename);
        if (!failure.empty()) write_console("[LOG ERROR] " + failure + "\n");
    } catch (...) {
        // Out of memory while building the line: nothing sensible is left to do.
    }
}

}  // namespace

void set_log_limits(const LogLimits& new_limits) noexcept {
    std::lock_guard<std::mutex> lock(log_mutex());
    limits.max_bytes = std::max<std::uint64_t>(new_limits.max_bytes, 1);
    limits.files = std::max(new_limits.files, 1);
}

LogLimits log_limits() noexcept {
    std::lock_guard<std::mutex> lock(log_mutex());
    return limits;
}

void log_message(const std::string& message, const std::string& filename) noexcept {
    write_entry(message, filename, false);
}

void log_message(Severity severity, const std::string& message) noexcept {
    try {
        write_entry(std::string(sign(severity)) + " " + message, log_file_name, false);
    } catch (const std::bad_alloc&) {
        write_entry(message, log_file_name, false);
    }
}

void log_last_message(const std::string& message, const std::string& filename) noexcept {
    write_entry(message, filename, true);
}

}  // namespace syncsvc
