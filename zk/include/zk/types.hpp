// Values the terminal client hands to the programs and takes from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/date_time.hpp"

namespace zk {

// A local wall-clock date and time as the terminal keeps it (no zone).
using DateTime = base::DateTime;

// One entry of a terminal's attendance log. Any field may be absent: which
// ones are present depends on the record layout the terminal uses.
struct AttendanceRecord {
    std::optional<std::string> user_id;  // enrolment number (text)
    std::optional<int> uid;              // internal user slot
    std::optional<std::string> user;     // further identifier (narrow records: uid or user number)
    std::optional<DateTime> timestamp;   // absent when the stored time is no real date
    std::optional<int> punch;            // punch state
    std::optional<int> status;           // verify type
};

// One user stored on a terminal.
struct TerminalUser {
    std::optional<int> uid;  // slot; when writing, absent means "pick a free slot"
    std::string user_id;     // enrolment number
    std::string name;
    int privilege = 0;
    std::string password;  // the stored bytes as read (not necessarily UTF-8), so a rewrite keeps them
    std::string group_id;  // decimal group number; empty when writing means the default group
    std::string card;      // decimal digits; empty or "0" means no card
};

// What a terminal says about itself; what it does not report stays empty.
struct TerminalIdentity {
    std::optional<std::string> firmware;  // CMD_GET_VERSION
    std::optional<std::string> model;     // option ~DeviceName
    std::optional<std::string> serial;    // option ~SerialNumber
    std::optional<std::string> platform;  // option ~Platform
};

// Counters of the terminal's storage; a counter the terminal does not report is empty.
struct StorageCounts {
    std::optional<std::uint32_t> users;
    std::optional<std::uint32_t> records;
    std::optional<std::uint32_t> user_capacity;
    std::optional<std::uint32_t> record_capacity;
};

// Record widths in bytes the last reads on a connection found; 0 when not read.
struct RecordWidths {
    std::size_t users = 0;
    std::size_t attendance = 0;
};

enum class Transport { tcp, udp };

struct ClientOptions {
    std::string address;
    int port = 4370;
    double timeout_seconds = 5.0;  // bound on every wait for the terminal
    Transport transport = Transport::tcp;
    bool reachability_test = true;  // check the host answers before opening the session
    // Leave out the option write of the session start-up, for checks that
    // must send nothing that changes a setting.
    bool read_only = false;
};

}  // namespace zk
