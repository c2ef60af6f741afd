// The words for a terminal's state in status.json, shared by sync --status
// and the site page, so both say the same of the same file. Each takes a
// member as the file holds it (null for "none yet") and the file's
// "written" time, against which a time of the same day is shortened.
#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace syncsvc {

// A member of a status file's object as the readers take it: missing and
// null alike mean "none yet".
const nlohmann::json& member_or_null(const nlohmann::json& object, const char* key);
// A text member (a whole number as its digits), or `fallback` for none or
// another type.
std::string text_at(const nlohmann::json& object, const char* key, const std::string& fallback = "-");

// "2026-12-18 09:41:07" as "09:41:07" when `written` is of the same day.
std::string short_time(const std::string& time, const std::string& written);
// "connected 08:01:02", "reconnecting in 4 s", "push only".
std::string listener_text(const nlohmann::json& terminal, const std::string& written);
// "09:40:00 120 rec 120 ok 0 failed", "running since ...", "none yet".
std::string pass_text(const nlohmann::json& pass, const std::string& written);
// "09:40:12 HTTP 200", "09:40:12 failed", "none yet".
std::string upload_text(const nlohmann::json& upload, const std::string& written);
// "09:40:12 128 rec acknowledged", "none yet".
std::string batch_text(const nlohmann::json& batch, const std::string& written);
// Connections or passes and uploads that failed in a row: "0", "terminal 3, uploads 2".
std::string failures_text(const nlohmann::json& terminal);
// "+3 s", "-" when unknown.
std::string clock_text(const nlohmann::json& terminal);

// How long a finished pass took, from its times; nullopt when unknown.
std::optional<long long> pass_seconds(const nlohmann::json& pass);

// A polled terminal that has shown nothing yet: never connected, no pass
// finished, nothing uploaded (just after a start).
bool not_reached_yet(const nlohmann::json& terminal);

// What fails at one terminal of a usable status file ("the terminal", "its
// uploads", what its pushing lacks), as the verdict lists them; empty when
// nothing does.
std::vector<std::string> terminal_problems(const nlohmann::json& terminal, const nlohmann::json& status,
                                           std::time_t now);

}  // namespace syncsvc
