// sync --check: a read-only check of everything sync needs on this site,
// one line per check. Nothing is written to a terminal and nothing is
// uploaded.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "syncsvc/severity.hpp"
#include "zk/types.hpp"

namespace syncsvc {

// A terminal's clock off by more than these is worth a warning, an error.
inline constexpr long long clock_warn_seconds = 2 * 60;
inline constexpr long long clock_fail_seconds = 60 * 60;
// Newest records shown per terminal.
inline constexpr std::size_t check_records_shown = 3;
// Bound on the whole check of one terminal (each answer has its own limit).
inline constexpr double terminal_check_limit_seconds = 90.0;

struct CheckLine {
    Severity severity = Severity::ok;
    std::string text;
    std::string fix;  // what to do about a warning or a failure
};

struct CheckSection {
    std::string title;
    std::vector<CheckLine> lines;

    void ok(std::string text) { lines.push_back({Severity::ok, std::move(text), {}}); }
    void info(std::string text) { lines.push_back({Severity::information, std::move(text), {}}); }
    void warn(std::string text, std::string fix) {
        lines.push_back({Severity::warning, std::move(text), std::move(fix)});
    }
    void fail(std::string text, std::string fix) {
        lines.push_back({Severity::error, std::move(text), std::move(fix)});
    }
};

// Checks the terminal at `ip` with the settings' port.
CheckSection check_terminal(const std::string& ip, int port);

// Prints the sections; returns 0 when no line failed, else 1.
int print_report(const std::vector<CheckSection>& sections, std::ostream& out);

// The whole check, as `sync --check` runs it. Returns the exit status.
int site_check(std::ostream& out);

}  // namespace syncsvc
