// Failures of the terminal client, sorted by what the caller does about them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace zk {

class TerminalError : public std::runtime_error {
public:
    explicit TerminalError(const std::string& message)
        : std::runtime_error(message), message_(std::make_shared<std::string>(message)) {}
    explicit TerminalError(const char* message) : TerminalError(std::string(message)) {}

    const char* what() const noexcept override { return message_->c_str(); }

    // Puts "context: " in front of the message, unless it starts with the
    // context already. Done on the caught object, which is then rethrown
    // with `throw;`, so every subclass keeps its type.
    void add_context(const std::string& context) {
        if (message_->rfind(context, 0) != 0)
            message_ = std::make_shared<std::string>(context + ": " + *message_);
    }

private:
    // Shared, so copying the exception cannot throw.
    std::shared_ptr<const std::string> message_;
};

// Timeout, refused, reset, closed: reconnect later.
class TransportError : public TerminalError {
public:
    using TerminalError::TerminalError;
};

class TimeoutError : public TransportError {
public:
    using TransportError::TransportError;
};

// Malformed or mismatched frame, undecodable dataset: drop the connection.
class ProtocolError : public TerminalError {
public:
    using TerminalError::TerminalError;
};

// The terminal answered CMD_ACK_ERROR (or "not authorised") to a request.
class RefusedError : public TerminalError {
public:
    using TerminalError::TerminalError;
};

// Something we do not do: a communication key, a command the terminal lacks.
class UnsupportedError : public TerminalError {
public:
    using TerminalError::TerminalError;
};

// A value the caller gave cannot be stored on the terminal. `field()` names
// the TerminalUser field at fault ("user_id", "name", "card", ...), or is
// empty, so that a caller can say where its value came from.
class InvalidArgumentError : public TerminalError {
public:
    using TerminalError::TerminalError;
    InvalidArgumentError(const std::string& message, const char* field)
        : TerminalError(message), field_(field) {}

    const char* field() const noexcept { return field_; }

private:
    const char* field_ = "";
};

}  // namespace zk
