// How much a message for a person matters (a line of sync --check or
// sync --status, a warning in the log, an Event Log entry). Callers pass the
// severity with the text; the sign in front of a line and the Event Log's
// entry type are both made from it here, so the two can never disagree.
#pragma once

namespace syncsvc {

enum class Severity { ok, information, warning, error };

// The sign that opens a line of that severity, so its kind is seen before it
// is read.
inline const char* sign(Severity severity) {
    switch (severity) {
        case Severity::ok:
            return u8"\u2705";
        case Severity::warning:
            return u8"\u26A0\uFE0F";
        case Severity::error:
            return u8"\u274C";
        case Severity::information:
            break;
    }
    return u8"\u2139\uFE0F";
}

}  // namespace syncsvc
