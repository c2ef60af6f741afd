// The receiver for terminals that push their punches over HTTP: an HTTP
// server on PUSH_BIND:PUSH_PORT that lets in the PUSH_DEVICES terminals
// only, answers their handshake and polls, and forwards every attendance
// line as a punch (tag "PUSH"), acknowledging a batch only once the
// service settled all of it.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>

#include "syncsvc/settings.hpp"

namespace syncsvc {

// The port cannot be listened on; what() says why and what to do.
class PushStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PushReceiver {
public:
    // Listens on the port (connections wait in the system's queue until
    // start()); throws PushStartError. `settings` must outlive the receiver
    // and any thread it leaves running at stop.
    explicit PushReceiver(const Settings& settings);
    ~PushReceiver();
    PushReceiver(const PushReceiver&) = delete;
    PushReceiver& operator=(const PushReceiver&) = delete;

    // Starts its threads and accepting; throws std::system_error when the
    // system refuses a thread.
    void start();
    // Stops accepting and reading, drops what waits; uploads under way go
    // on. True when every thread of the receiver ended by `deadline`.
    bool stop_by(std::chrono::steady_clock::time_point deadline);

    struct Core;  // the receiver's state, shared with its threads

private:
    std::shared_ptr<Core> core_;
};

}  // namespace syncsvc
