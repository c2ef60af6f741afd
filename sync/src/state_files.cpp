#include "syncsvc/state_files.hpp"

#include <vector>

#include "common/own_file.hpp"
#include "syncsvc/folder_lock.hpp"
#include "syncsvc/health.hpp"

namespace syncsvc {
namespace {

// What to do about something that is not a regular file at one of the names.
std::string state_file_remedy() {
    return "sync writes only files of its own there (never through a link, never into a pipe): remove it or "
           "move it away, and sync makes a new one";
}

}  // namespace

std::optional<std::string> state_file_problem(const std::filesystem::path& folder, int log_files) {
    std::vector<std::string> names = {log_file_name, status_file_name,
                                      std::string(status_file_name) + temporary_suffix, lock_file_name};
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

LockRefused held_by_another(const std::filesystem::path& folder, const std::string& pid) {
    return LockRefused{"another sync" + (pid.empty() ? std::string() : " (pid " + pid + ")") +
                           " is running in " + folder.string(),
                       true};
}

LockRefused lock_refused(const std::filesystem::path& folder, const common::OwnFileError& error) {
    if (error.kind == common::OwnFileError::Kind::not_a_file) {
        return LockRefused{std::string(error.what()) + ": " + state_file_remedy()};
    }
    // Without the lock a second sync in the folder would upload every punch twice.
    return LockRefused{std::string(error.what()) + " (the lock that keeps a second sync out of " +
                       folder.string() + "): let this account create and write files in " + folder.string() +
                       ", or start sync from a folder it can write"};
}

}  // namespace syncsvc
