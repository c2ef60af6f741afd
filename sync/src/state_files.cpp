/*
 * Checks, before sync writes there, that the log, its numbered older copies, the status file with
 * its temporary copy and the lock file are not something other than regular files; the first one
 * that is comes back as a complete message, and nullopt means none was found.
 */
#include "syncsvc/state_files.hpp"

#include <vector>

#include "common/own_file.hpp"

namespace syncsvc {

std::string state_file_remedy() {
    return "sync writes only files of its own there (never through a link, never into a pipe): remove it or "
           "move it away, and sync makes a new one";
}

std::optional<std::string> state_file_problem(const std::filesystem::path& folder, int log_files) {
    std::vector<std::string> names = {log_file_name, status_file_name,
                                      std::string(status_file_name) + temporary_suffix, lock_file_name};
    // With log_files = 2 this adds the log's name plus ".1" and ".2"; zero adds none.
    for (int n = 1; n <= log_files; ++n)
        names.push_back(std::string(log_file_name) + "." + std::to_string(n));
    for (const std::string& name : names) {
        const std::filesystem::path path = folder / name;
        if (const auto kind = common::not_a_regular_file(path)) {
            return path.string() + " is " + *kind + ", not a regular file: " + state_file_remedy();
        }
    }
    return std::nullopt;
}

}  // namespace syncsvc
