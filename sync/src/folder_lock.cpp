// The folder lock's words and the pid in its file, alike on both platforms.
#include "syncsvc/folder_lock.hpp"

#include <cstddef>

#include "common/own_file.hpp"

namespace syncsvc {

std::string pid_written(const char* written, std::size_t size) {
    std::string pid;
    for (std::size_t i = 0; i < size && written[i] >= '0' && written[i] <= '9'; ++i) pid += written[i];
    return pid;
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
