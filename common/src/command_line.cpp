/*
 * Turns the arguments into either a help or version request or a list of the program's own
 * options, and holds the texts that go with them. Options are matched whole against the list the
 * caller passes, so none can carry a value. Whatever does not fit ends in a UsageError.
 */
#include "common/command_line.hpp"

#include <algorithm>

#ifndef AL_VERSION
#error "AL_VERSION must be defined by the build"
#endif

namespace common {

const char* const program_version = AL_VERSION;

namespace {

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv,
                               const std::vector<std::string>& own_options) {
    CommandLine line;
    std::vector<std::string> args;
    // A null entry becomes an empty string, which is refused below as an empty argument.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    for (const std::string& arg : args) {
        const bool help = is_help(arg);
        if (help || arg == "--version") {
            // Arguments are checked from left to right: with a known option before --help this
            // throws, while an unknown one before it is reported first.
            if (args.size() != 1) throw UsageError(arg + " takes no other arguments");
            line.request = help ? CommandLine::Request::help : CommandLine::Request::version;
            return line;
        }
        if (std::find(own_options.begin(), own_options.end(), arg) == own_options.end()) {
            throw UsageError(arg.empty() ? "an empty argument is not an option"
                                         : "unknown argument '" + arg + "'");
        }
        if (std::find(line.options.begin(), line.options.end(), arg) != line.options.end()) {
            throw UsageError(arg + " is given twice");
        }
        line.options.push_back(arg);
    }
    return line;
}

std::string usage_hint(const std::string& program) { return "Try '" + program + " --help'."; }

std::string trust_settings_help() {
#ifdef _WIN32
    return "  Certificates and proxy: the Windows certificate store and the system's proxy settings.\n";
#else
    return "  CURL_CA_BUNDLE  PEM file of the CAs to trust instead of the system's trust store\n"
           "  https_proxy, all_proxy, no_proxy\n"
           "                  proxy settings, as for curl\n";
#endif
}

}  // namespace common
