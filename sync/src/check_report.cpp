#include "base/visible_text.hpp"
#include "syncsvc/signs.hpp"
#include "syncsvc/site_check.hpp"

namespace syncsvc {
namespace {

const char* sign(Mark mark) {
    switch (mark) {
        case Mark::ok:
            return sign_ok;
        case Mark::warn:
            return sign_warning;
        case Mark::fail:
            return sign_failed;
        case Mark::info:
            break;
    }
    return sign_info;
}

}  // namespace

int print_report(const std::vector<CheckSection>& sections, std::ostream& out) {
    int failures = 0;
    int warnings = 0;
    for (const auto& section : sections) {
        out << "\n" << section.title << "\n";
        for (const auto& line : section.lines) {
            // Firmware strings and failures come from the terminals and the service.
            out << "  " << sign(line.mark) << " " << base::visible_text(line.text) << "\n";
            if (!line.fix.empty() && (line.mark == Mark::warn || line.mark == Mark::fail)) {
                out << "     -> " << base::visible_text(line.fix) << "\n";
            }
            failures += line.mark == Mark::fail ? 1 : 0;
            warnings += line.mark == Mark::warn ? 1 : 0;
        }
    }
    out << "\n";
    if (failures == 0) {
        out << sign(warnings == 0 ? Mark::ok : Mark::warn) << " no errors, " << warnings << " warning"
            << (warnings == 1 ? "" : "s") << "\n";
    } else {
        out << sign(Mark::fail) << " " << failures << " error" << (failures == 1 ? "" : "s") << ", "
            << warnings << " warning" << (warnings == 1 ? "" : "s") << "\n";
    }
    out << std::flush;
    return failures == 0 ? 0 : 1;
}

}  // namespace syncsvc
