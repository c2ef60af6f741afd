// The sign that opens a line meant for a person (sync --check, sync --status,
// the log's warnings), so its kind is seen before it is read.
#pragma once

namespace syncsvc {

inline const char* const sign_ok = u8"\u2705";
inline const char* const sign_warning = u8"\u26A0\uFE0F";
inline const char* const sign_failed = u8"\u274C";
inline const char* const sign_info = u8"\u2139\uFE0F";

}  // namespace syncsvc
