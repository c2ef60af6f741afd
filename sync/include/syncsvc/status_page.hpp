// The site page: a read-only HTTP server on STATUS_BIND:STATUS_PORT that
// shows a browser what status.json holds (the verdict, a row for each
// terminal, its punches per hour), and status.json itself for scripts.
// It lets in STATUS_ALLOW only (when set) and answers GET only.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>

#include "syncsvc/settings.hpp"

namespace syncsvc {

// The port cannot be listened on; what() says why and what to do.
class StatusPageStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StatusPage {
public:
    // Listens on the port; throws StatusPageStartError. `settings` must
    // outlive the page.
    explicit StatusPage(const Settings& settings);
    ~StatusPage();
    StatusPage(const StatusPage&) = delete;
    StatusPage& operator=(const StatusPage&) = delete;

    // Starts its threads and accepting; throws std::system_error when the
    // system refuses a thread.
    void start();
    // Stops accepting and answering. True when its threads ended by `deadline`.
    bool stop_by(std::chrono::steady_clock::time_point deadline);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace syncsvc
