// sync's entries in the Windows Event Log (Application log, source
// AttendanceLinkSync): the service's start, stop and failed start, and per
// terminal its first failure and its recovery (health_events.hpp). The text
// is also in log.txt; the Event Log is where Windows administrators and
// their monitoring look first.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "syncsvc/health_events.hpp"
#include "syncsvc/service_control.hpp"

namespace syncsvc {

// Under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t event_source_key_w[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" SYNCSVC_SERVICE_NAME;

// Registers the source, with `exe` (holding the message table) as its
// message file. Throws std::runtime_error naming the key.
void register_event_source(const std::filesystem::path& exe);

// Removes the source; false when it was not registered. Throws
// std::runtime_error on any other failure.
bool remove_event_source();

// Writes entries; a failure to write is ignored, since the same text is in
// log.txt and nothing would see a message about it.
class EventLog {
public:
    EventLog();
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    void write(Severity severity, const std::string& text) const;

private:
    HANDLE source_;
};

}  // namespace syncsvc
