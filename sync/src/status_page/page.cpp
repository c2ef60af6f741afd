/*
 * Builds the site page's HTML as strings from one PageState. board_html makes the part that
 * changes: the verdict, a line of totals, then a row per listed terminal through terminal_row,
 * which adds a chart when the state holds hour counts for that address. page_html wraps the same
 * board in the fixed head, header and footer, so the first view is complete before any refresh.
 * The word helpers return plain text, and html_text escapes it once, at the point where it enters
 * the markup. Nothing is kept between calls.
 */
#include "syncsvc/status_page/page.hpp"

#include <algorithm>
#include <cstdio>

#include "syncsvc/severity.hpp"
#include "syncsvc/status_page/html.hpp"
#include "syncsvc/status_report.hpp"
#include "syncsvc/status_schema.hpp"
#include "syncsvc/status_words.hpp"

namespace syncsvc::status_page {
namespace {

using nlohmann::json;
namespace key = status_json::key;

// The verdict's look: its class in the style sheet and its sign.
struct Look {
    const char* css;
    Severity severity;
};

// Gives the tooltip of the verdict's sign. The switch has no default, so a compiler can warn about
// an enumerator without a case; the last return serves a value outside the enumeration.
const char* severity_name(Severity severity) {
    switch (severity) {
        case Severity::ok:
            return "working";
        case Severity::information:
            return "starting";
        case Severity::warning:
            return "failing";
        case Severity::error:
            return "not running";
    }
    return "";
}

// The order decides: failing and not running win over starting, so a sync that is starting but
// already failing shows as a warning, not as information.
Look verdict_look(const StatusVerdict& verdict) {
    if (verdict.status == status_failing) return {"warn", Severity::warning};
    if (verdict.status == status_not_running) return {"bad", Severity::error};
    if (verdict.starting) return {"info", Severity::information};
    return {"ok", Severity::ok};
}

// A wide fact (an answer, a pass) takes a line of its own on a phone.
void fact(std::string& out, const char* name, const std::string& value, bool wide = false) {
    // The name goes in as it is and must be a literal without special characters. The value is
    // escaped here, so callers pass plain text; escaped text would show its entities on the page.
    out += wide ? "<div class=\"wide\"><dt>" : "<div><dt>";
    out += name;
    out += "</dt><dd>";
    out += html_text(value);
    out += "</dd></div>";
}

// Wraps an hour of any sign into 0 to 23. The remainder of a negative number is negative or zero
// in C++, hence the added 24: -3 gives -3, then 21, and the text "21".
std::string two_digits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", ((n % 24) + 24) % 24);
    return text;
}

// 24 bars, oldest at the left, over one base line, so an hour without
// punches reads as a gap. Only the hours with punches have a bar: a page of
// 200 quiet terminals stays small at every refresh.
void chart(std::string& out, const HealthBoard::HourCounts& counts, const base::DateTime& now) {
    // These are units of the viewBox, not screen pixels. Hours 10 apart make 24 bars 240 wide; the
    // base line lies at 4 + 44 = 48, and the 12 units below it hold the hour labels, for a height
    // of 60.
    constexpr int bar_step = 10;
    constexpr int bar_width = 8;
    constexpr int top = 4;
    constexpr int tallest = 44;
    constexpr int baseline = top + tallest;
    constexpr int width = punch_hours_shown * bar_step;
    std::uint32_t most = 0;
    std::uint64_t all = 0;
    for (const std::uint32_t n : counts) {
        most = std::max(most, n);
        all += n;
    }
    // The last count belongs to the current hour, so the first lies 23 hours back and may come out
    // negative: at 2 o'clock it is -21, which two_digits shows as 03.
    const int first_hour = now.hour - (punch_hours_shown - 1);
    out += "<figure class=\"chart\"><svg viewBox=\"0 0 " + std::to_string(width) + " " +
           std::to_string(baseline + 12) +
           "\" role=\"img\" aria-label=\"Punches per hour over the last 24 hours: " + std::to_string(all) +
           " in all\"><line x1=\"0\" y1=\"" + std::to_string(baseline) + "\" x2=\"" + std::to_string(width) +
           "\" y2=\"" + std::to_string(baseline) + "\"/>";
    for (int i = 0; i < punch_hours_shown; ++i) {
        const std::uint32_t n = counts[static_cast<std::size_t>(i)];
        const int hour = first_hour + i;
        if (n > 0) {
            // Bars scale to the busiest hour: 3 punches against a most of 12 give 3 * 44 / 12 = 11
            // units. The product is taken in 64 bits because 32 would overflow at about 97 million
            // punches. One punch against 100 rounds down to 0, so the minimum of 2 keeps it
            // visible. The division cannot be by zero, as most is at least n here. Size and place
            // go into SVG attributes; the server's content policy would block inline styles.
            const int height = std::max(2, static_cast<int>(std::uint64_t{n} * tallest / most));
            out += "<rect x=\"" + std::to_string(i * bar_step + 1) + "\" y=\"" +
                   std::to_string(baseline - height) + "\" width=\"" + std::to_string(bar_width) +
                   "\" height=\"" + std::to_string(height) + "\"><title>" + two_digits(hour) +
                   ":00: " + std::to_string(n) + "</title></rect>";
        }
        // A label at every sixth hour, whether or not that hour has a bar.
        if (i % 6 == 0)
            out += "<text x=\"" + std::to_string(i * bar_step + 1) + "\" y=\"" +
                   std::to_string(baseline + 10) + "\">" + two_digits(hour) + ":00</text>";
    }
    out += "<text class=\"now\" x=\"" + std::to_string(width) + "\" y=\"" + std::to_string(baseline + 10) +
           "\">now</text></svg><figcaption>" + std::to_string(all) + (all == 1 ? " punch" : " punches") +
           " in the last 24 hours";
    if (most > 0) out += ", at most " + std::to_string(most) + " in an hour";
    out += "</figcaption></figure>";
}

// Adds the person and the server's answer to upload_text's words when they are present, as in "...
// for 17: OK". Anything but an object has neither, so its basic words are returned unchanged.
std::string upload_words(const json& upload, const std::string& written) {
    std::string text = upload_text(upload, written);
    if (!upload.is_object()) return text;
    const std::string person = text_at(upload, key::person, "");
    if (!person.empty()) text += " for " + person;
    const std::string answer = text_at(upload, key::answer, "");
    if (!answer.empty()) text += ": " + answer;
    return text;
}

// The duration is added only to a pass that recorded no error; for a failed one pass_text's words
// stand alone.
std::string pass_words(const json& pass, const std::string& written) {
    std::string text = pass_text(pass, written);
    if (const auto seconds = pass_seconds(pass); seconds && member_or_null(pass, key::error).is_null())
        text += " in " + std::to_string(*seconds) + " s";
    return text;
}

// What went wrong last, in words, each with its time.
std::vector<std::string> failure_words(const json& t, const std::string& written) {
    // Up to three entries in a fixed order: last error, last upload, last push batch. They are not
    // sorted by time.
    std::vector<std::string> words;
    const json& error = member_or_null(t, key::last_error);
    if (error.is_object())
        words.push_back(short_time(text_at(error, key::time, ""), written) + " " +
                        text_at(error, key::text, ""));
    // An upload is listed only when it carries an error, and a batch below only when it carries a
    // reason, so successful ones leave no entry.
    const json& upload = member_or_null(t, key::last_upload);
    if (!member_or_null(upload, key::error).is_null())
        words.push_back(short_time(text_at(upload, key::time, ""), written) +
                        " upload failed: " + text_at(upload, key::error, ""));
    const json& batch = member_or_null(member_or_null(t, key::push), key::last_batch);
    if (!member_or_null(batch, key::reason).is_null())
        words.push_back(short_time(text_at(batch, key::time, ""), written) +
                        " batch: " + text_at(batch, key::reason, ""));
    return words;
}

// Appends one terminal's article: heading, identity, facts, current problems, recorded failures
// and chart. counts may be null, which leaves the chart out. history means sync is not running, so
// the connection is told in the past tense.
void terminal_row(std::string& out, const std::string& ip, const json& t, const PageState& state,
                  const HealthBoard::HourCounts* counts, bool history) {
    const std::string written = text_at(state.status, key::written, "");
    const std::vector<std::string> problems = terminal_problems(t, state.status, state.now);
    const json& push = member_or_null(t, key::push);
    // A listener object marks a terminal that sync polls, a push object one that sends by itself.
    // A terminal may have both and then gets both groups of facts.
    const bool polled = member_or_null(t, key::listener).is_object();
    // A problem outranks "not reached yet", which outranks "working". The class and the mark
    // repeat the same choice and must change together.
    const char* css = !problems.empty() ? "bad" : not_reached_yet(t) ? "wait" : "ok";
    const char* mark = !problems.empty() ? "failing" : not_reached_yet(t) ? "not reached yet" : "working";

    out += "<article class=\"terminal " + std::string(css) + "\"><header><h2>" + html_text(ip) +
           "</h2><span class=\"mark\">" + mark + "</span><span class=\"kind\">" +
           (polled && push.is_object() ? "polled and pushing"
            : polled                   ? "polled"
                                       : "pushing") +
           "</span>";
    std::vector<std::string> identity;
    if (const std::string model = text_at(t, key::model, ""); !model.empty()) identity.push_back(model);
    // The terminal's own entry comes first; the serial from its push data is only a fallback.
    std::string serial = text_at(t, key::serial, "");
    if (serial.empty()) serial = text_at(push, key::serial, "");
    if (!serial.empty()) identity.push_back("serial " + serial);
    if (const std::string firmware = text_at(push, key::firmware, ""); !firmware.empty())
        identity.push_back("firmware " + firmware);
    if (!identity.empty()) {
        std::string line;
        for (const auto& part : identity) line += (line.empty() ? "" : " · ") + part;
        out += "<p class=\"identity\">" + html_text(line) + "</p>";
    }
    out += "</header><dl class=\"facts\">";
    if (polled) {
        const std::string listener = listener_text(t, written);
        fact(out, "Connection", history ? "was " + listener : listener);
        fact(out, "Last live punch", short_time(text_at(t, key::last_live_punch, "none yet"), written));
        fact(out, "Last pass", pass_words(member_or_null(t, key::last_pass), written), true);
    }
    if (push.is_object()) {
        // The polled group already shows this same value as "Last live punch", so it appears here
        // only for a terminal that just pushes.
        if (!polled)
            fact(out, "Last punch", short_time(text_at(t, key::last_live_punch, "none yet"), written));
        fact(out, "Last request", short_time(text_at(push, key::last_request, "none yet"), written));
        fact(out, "Last batch", batch_text(member_or_null(push, key::last_batch), written));
    }
    fact(out, "Last upload", upload_words(member_or_null(t, key::last_upload), written), true);
    fact(out, "Clock", clock_text(t));
    fact(out, "Failures in a row", failures_text(t));
    out += "</dl>";
    if (!problems.empty()) {
        std::string line;
        for (const auto& p : problems) line += (line.empty() ? "" : "; ") + p;
        out += "<p class=\"problem\">Failing: " + html_text(line) + "</p>";
    }
    // These are past failures and do not depend on the current problems, so a row marked "working"
    // may still list some.
    const std::vector<std::string> failures = failure_words(t, written);
    if (!failures.empty()) {
        out += "<ul class=\"failures\">";
        for (const auto& f : failures) out += "<li>" + html_text(f) + "</li>";
        out += "</ul>";
    }
    if (counts != nullptr) chart(out, *counts, state.now_local);
    out += "</article>";
}

}  // namespace

// Returns a fragment without html or body tags: page_html places it inside the main element, and
// the page's script puts the answer of /board in the same place.
std::string board_html(const PageState& state) {
    const StatusVerdict verdict = status_verdict(state.status, state.now);
    const Look look = verdict_look(verdict);
    const bool history = verdict.status == status_not_running;
    std::string out;
    out.reserve(4096);
    // The sign as a coloured mark drawn by the style sheet: a PC without an
    // emoji font would show the console's signs as empty boxes.
    out += "<p class=\"verdict " + std::string(look.css) + "\"><span class=\"sign\" title=\"" +
           severity_name(look.severity) + "\"></span>" + html_text(verdict.reason) + "</p>";
    // Anything but an object counts as no terminals, so the loop and size() below need no further
    // check. The conditional yields a new value, whose life the const reference extends to the end
    // of the function.
    const json& listed = member_or_null(state.status, key::terminals);
    const json& terminals = listed.is_object() ? listed : json::object();
    out += "<p class=\"meta\">As of " + html_text(text_at(state.status, key::written, "?")) + " · sync " +
           html_text(text_at(state.status, key::version, "?")) + " · " + std::to_string(terminals.size()) +
           (terminals.size() == 1 ? " terminal" : " terminals") + "</p>";
    if (history) out += "<p class=\"meta\">sync is not running: the rows below are as it left them</p>";
    out += "<section class=\"terminals\">";
    for (auto it = terminals.begin(); it != terminals.end(); ++it) {
        // The pointer leads into state.hours, so the binding below must stay a reference; a copy
        // would be gone after its turn of the loop. A terminal without an entry keeps null and
        // gets no chart.
        const HealthBoard::HourCounts* counts = nullptr;
        for (const auto& [ip, hours] : state.hours) {
            if (ip == it.key()) counts = &hours;
        }
        terminal_row(out, it.key(), it.value(), state, counts, history);
    }
    if (terminals.empty()) out += "<p>No terminals are watched.</p>";
    out += "</section>";
    return out;
}

// The ids board and connection and the attribute data-refresh-seconds are what page_js looks for;
// without either id the script stops and the page no longer refreshes. Style and script are linked
// rather than inline because the server's content policy allows only files from the page's own
// address.
std::string page_html(const PageState& state) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>attendance-link · site status</title>"
        "<link rel=\"stylesheet\" href=\"/page.css\"><link rel=\"icon\" href=\"/icon.svg\" "
        "type=\"image/svg+xml\">"
        "<script src=\"/page.js\" defer></script></head><body>"
        "<header class=\"top\"><h1>Attendance link: site status</h1>"
        "<p id=\"connection\" class=\"connection\" role=\"status\" aria-live=\"polite\" "
        "data-refresh-seconds=\"" +
        std::to_string(refresh_seconds) + "\">Updates every " + std::to_string(refresh_seconds) +
        " s</p></header><main id=\"board\">";
    out += board_html(state);
    out +=
        "</main><footer><a href=\"/status.json\">status.json</a> (the same for scripts) · this page only "
        "reads</footer></body></html>\n";
    return out;
}

}  // namespace syncsvc::status_page
