// The few arguments the programs take: --help and --version everywhere, and
// each program's own options. Anything else is a usage error, so that a
// mistyped option never starts a run that changes a terminal.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace common {

// Exit status of a usage error: nothing was contacted.
inline constexpr int exit_usage = 2;

// The version of this build, the same for all three programs.
extern const char* const program_version;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    enum class Request { run, help, version };
    Request request = Request::run;
    std::vector<std::string> options;  // the program's own options given, in order
};

// Reads argv[1..]. --help (-h, /?) and --version each stand alone. Throws
// UsageError naming the argument for anything else that is not one of
// `own_options`, or an option given twice.
CommandLine parse_command_line(int argc, const char* const* argv,
                               const std::vector<std::string>& own_options);

// "Try 'sync --help'." for the line after a usage error.
std::string usage_hint(const std::string& program);

// The --help lines on certificates and proxies, which differ by platform.
std::string trust_settings_help();

}  // namespace common
