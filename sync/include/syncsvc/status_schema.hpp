// The members and states of status.json, named once for the program that
// writes it (health.cpp) and those that read it (sync --status, the service
// install waiting for its start): a name changed here changes in all.
#pragma once

namespace syncsvc::status_json {

namespace key {
// The file.
inline constexpr char written[] = "written";
inline constexpr char written_epoch[] = "written_epoch";
inline constexpr char version[] = "version";
inline constexpr char service[] = "service";
inline constexpr char terminals[] = "terminals";
// The run of sync ("service"), and a terminal's listener.
inline constexpr char state[] = "state";
inline constexpr char since[] = "since";
inline constexpr char reason[] = "reason";
inline constexpr char next_delay_seconds[] = "next_delay_seconds";
// A terminal.
inline constexpr char listener[] = "listener";
inline constexpr char last_live_punch[] = "last_live_punch";
inline constexpr char last_pass[] = "last_pass";
inline constexpr char last_upload[] = "last_upload";
inline constexpr char last_error[] = "last_error";
inline constexpr char consecutive_failures[] = "consecutive_failures";
// Uploads of the terminal's punches that failed since the last one that worked.
inline constexpr char consecutive_upload_failures[] = "consecutive_upload_failures";
inline constexpr char clock_offset_seconds[] = "clock_offset_seconds";
// What a polled terminal says it is (a pushing one tells its serial in push).
inline constexpr char model[] = "model";
// A terminal that pushes: null for one that is only polled (and then its
// listener is null for one that only pushes).
inline constexpr char push[] = "push";
inline constexpr char serial[] = "serial";
inline constexpr char firmware[] = "firmware";
inline constexpr char poll_delay_seconds[] = "poll_delay_seconds";
inline constexpr char last_request[] = "last_request";
inline constexpr char last_request_epoch[] = "last_request_epoch";
inline constexpr char last_batch[] = "last_batch";
inline constexpr char unreadable[] = "unreadable";
inline constexpr char acknowledged[] = "acknowledged";
// A pass: its counts, and while it runs how far it got.
inline constexpr char started[] = "started";
inline constexpr char finished[] = "finished";
inline constexpr char records[] = "records";
inline constexpr char uploaded[] = "uploaded";
inline constexpr char failed[] = "failed";
inline constexpr char done[] = "done";
inline constexpr char total[] = "total";
// An upload, an error and a failed pass.
inline constexpr char time[] = "time";
inline constexpr char status[] = "status";
inline constexpr char error[] = "error";
// Whose punch an upload was, and the start of the service's answer.
inline constexpr char person[] = "person";
inline constexpr char answer[] = "answer";
inline constexpr char text[] = "text";
}  // namespace key

namespace run_state {
inline constexpr char running[] = "running";
inline constexpr char stopped[] = "stopped";
inline constexpr char start_failed[] = "start failed";
}  // namespace run_state

namespace listener_state {
inline constexpr char connecting[] = "connecting";
inline constexpr char connected[] = "connected";
inline constexpr char reconnecting[] = "reconnecting";
}  // namespace listener_state

}  // namespace syncsvc::status_json
