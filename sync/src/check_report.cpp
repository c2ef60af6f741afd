/*
 * Prints the check's sections with a sign before each line, counts warnings and errors on the way,
 * and closes with a summary. The return value is 0 with warnings alone and 1 once there is an
 * error.
 */
#include "base/visible_text.hpp"
#include "syncsvc/site_check.hpp"

namespace syncsvc {

int print_report(const std::vector<CheckSection>& sections, std::ostream& out) {
    int failures = 0;
    int warnings = 0;
    for (const auto& section : sections) {
        out << "\n" << section.title << "\n";
        for (const auto& line : section.lines) {
            // Firmware strings and failures come from the terminals and the service.
            out << "  " << sign(line.severity) << " " << base::visible_text(line.text) << "\n";
            // A fix attached to an ok or info line is not printed.
            if (!line.fix.empty() &&
                (line.severity == Severity::warning || line.severity == Severity::error)) {
                out << "     -> " << base::visible_text(line.fix) << "\n";
            }
            failures += line.severity == Severity::error ? 1 : 0;
            warnings += line.severity == Severity::warning ? 1 : 0;
        }
    }
    out << "\n";
    if (failures == 0) {
        // Two warnings and no error read "no errors, 2 warnings" under the warning sign.
        out << sign(warnings == 0 ? Severity::ok : Severity::warning) << " no errors, " << warnings
            << " warning" << (warnings == 1 ? "" : "s") << "\n";
    } else {
        out << sign(Severity::error) << " " << failures << " error" << (failures == 1 ? "" : "s") << ", "
            << warnings << " warning" << (warnings == 1 ? "" : "s") << "\n";
    }
    out << std::flush;
    return failures == 0 ? 0 : 1;
}

}  // namespace syncsvc
