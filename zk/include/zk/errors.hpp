// Failures of the terminal client, sorted by what the caller does about them.
#pragma once

#include <stdexcept>
#include <string>

namespace zk {

class TerminalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// A value the caller gave cannot be stored on the terminal.
class InvalidArgumentError : public TerminalError {
public:
    using TerminalError::TerminalError;
};

}  // namespace zk
