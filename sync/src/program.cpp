/*
 * Turns the command line into one action and returns its exit code. A usage error ends the run
 * with a hint on err. Help and version answer at once; after them come the service options, then
 * --status or --check, and without any option run() is called.
 */
#include "syncsvc/program.hpp"

#include "common/command_line.hpp"
#include "common/service_url.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/service_control.hpp"
#include "syncsvc/site_check.hpp"
#include "syncsvc/state_files.hpp"
#include "syncsvc/status_report.hpp"
#include "syncsvc/supervisor.hpp"

namespace syncsvc {

namespace {

const std::string status_option = "--status";
const std::string check_option = "--check";

}  // namespace

int main_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    common::CommandLine command;
    try {
        std::vector<std::string> own_options = {status_option, check_option};
        own_options.insert(own_options.end(), service_options().begin(), service_options().end());
        command = common::parse_command_line(argc, argv, own_options);
    } catch (const common::UsageError& e) {
        err << "sync: " << e.what() << ". " << common::usage_hint("sync") << std::endl;
        return common::exit_usage;
    }
    switch (command.request) {
        case common::CommandLine::Request::help:
            out << help_text() << std::flush;
            return 0;
        case common::CommandLine::Request::version:
            out << "sync " << common::program_version << " (service " << common::service_base_url << ")"
                << std::endl;
            return 0;
        case common::CommandLine::Request::run:
            break;
    }
    // Asked before the count below, so a service option that yields a status ends the program here
    // and never meets the --status and --check message.
    if (const std::optional<int> status = run_service_option(command.options, out, err)) return *status;
    if (command.options.size() > 1) {
        err << "sync: --status and --check are separate runs. " << common::usage_hint("sync") << std::endl;
        return common::exit_usage;
    }
    if (!command.options.empty() && command.options.front() == status_option) {
        return print_status(status_file_name, out, err);
    }
    // At most one option is left and it is not --status, so it is taken as --check.
    if (!command.options.empty()) return site_check(out);
    return run();
}

}  // namespace syncsvc
