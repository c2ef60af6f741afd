#include "syncsvc/program.hpp"

#include "common/command_line.hpp"
#include "common/service_url.hpp"
#include "syncsvc/health.hpp"
#include "syncsvc/status_report.hpp"
#include "syncsvc/supervisor.hpp"

namespace syncsvc {

namespace {

const std::string status_option = "--status";

}  // namespace

int main_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    common::CommandLine command;
    try {
        command = common::parse_command_line(argc, argv, {status_option});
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
    if (!command.options.empty()) return print_status(status_file_name, out, err);
    return run();
}

}  // namespace syncsvc
