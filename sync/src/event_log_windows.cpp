/*
 * Writes entries to the Windows Event Log and manages the registry key that tells Windows where
 * their message texts are. register_event_source names the program file as the source of those
 * texts, and remove_event_source deletes the key again; both throw on failure. EventLog holds a
 * source handle for its lifetime, and its write drops the entry quietly when that handle could not
 * be had.
 */
#include "syncsvc/event_log_windows.hpp"

#include <stdexcept>

#include "base/utf8.hpp"
#include "base/visible_text.hpp"
#include "common/windows_text.hpp"
#include "event_messages.h"
#include "syncsvc/windows_text.hpp"

namespace syncsvc {
namespace {

// An entry's text may hold some 31 000 characters; a terminal's or the
// service's answer inside a failure may be longer. The whole text is in log.txt.
constexpr std::size_t max_event_text_bytes = 8000;

// The registry functions return their error code, so it is passed in rather than fetched with
// GetLastError.
std::runtime_error key_error(const std::string& what, LSTATUS code) {
    return std::runtime_error("cannot " + what + " HKLM\\" + utf8(event_source_key_w) + ": " +
                              windows_error_text(static_cast<DWORD>(code)));
}

}  // namespace

void register_event_source(const std::filesystem::path& exe) {
    HKEY key = nullptr;
    // Opens the key if it exists already, so registering again overwrites the old values.
    LSTATUS code = RegCreateKeyExW(HKEY_LOCAL_MACHINE, event_source_key_w, 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (code != ERROR_SUCCESS) throw key_error("create", code);
    const std::wstring file = exe.wstring();
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size is in bytes and includes the closing null: a path of 8 characters gives (8 + 1) * 2
    // = 18.
    code = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(file.c_str()),
                          static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    if (code == ERROR_SUCCESS)
        code = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                              sizeof types);
    // Closed before the throw, so the handle is released on failure too.
    RegCloseKey(key);
    if (code != ERROR_SUCCESS) throw key_error("write", code);
}

bool remove_event_source() {
    const LSTATUS code = RegDeleteKeyW(HKEY_LOCAL_MACHINE, event_source_key_w);
    // A key that is already gone is no error; false tells the caller nothing was removed.
    if (code == ERROR_FILE_NOT_FOUND) return false;
    if (code != ERROR_SUCCESS) throw key_error("remove", code);
    return true;
}

EventLog::EventLog() : source_(RegisterEventSourceW(nullptr, windows_service_name_w)) {}

EventLog::~EventLog() {
    if (source_ != nullptr) DeregisterEventSource(source_);
}

void EventLog::write(Severity severity, const std::string& text) const {
    if (source_ == nullptr) return;
    // The Event Log has no level for a success: it is information there.
    WORD type = EVENTLOG_INFORMATION_TYPE;
    DWORD id = SYNC_EVENT_INFORMATION;
    if (severity == Severity::warning) {
        type = EVENTLOG_WARNING_TYPE;
        id = SYNC_EVENT_WARNING;
    } else if (severity == Severity::error) {
        type = EVENTLOG_ERROR_TYPE;
        id = SYNC_EVENT_ERROR;
    }
    std::string shown = base::visible_text(text);
    // Measured after visible_text, which may change the length; the closing note comes on top of
    // the limit.
    if (shown.size() > max_event_text_bytes)
        shown = base::utf8_prefix(shown, max_event_text_bytes) + "... (the whole text is in log.txt)";
    const std::wstring message = common::wide(shown);
    LPCWSTR strings[] = {message.c_str()};
    ReportEventW(source_, type, 0, id, nullptr, 1, 0, strings, nullptr);
}

}  // namespace syncsvc
