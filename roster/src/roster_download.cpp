/*
 * Fetches a roster over HTTPS and turns its body into a Roster, or throws a RosterError worded for
 * the operator. The body is fed through a RosterReader, whose findings are then examined in a
 * fixed order: a bound exceeded, a syntax error, a top level that is not an array, and last the
 * first unusable element, which take_roster throws itself. The HTTP status is not judged here; it
 * only goes into the messages.
 */
#include "roster/roster_download.hpp"

#include <nlohmann/json.hpp>

#include "common/https.hpp"
#include "roster_reader.hpp"

namespace roster {

namespace {

using nlohmann::json;

// The start of a body that is not JSON, printable ASCII only, so that the
// operator can tell an error page from garbage.
std::string body_excerpt(const std::string& body) {
    constexpr std::size_t max_excerpt = 60;
    std::string excerpt;
    for (char c : body) {
        // Tested before a byte is added, so a body of exactly 60 plain characters is shown without
        // dots and one of 61 gets them.
        if (excerpt.size() == max_excerpt) {
            excerpt += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u == '\n' || u == '\r' || u == '\t') {
            // A run of line breaks and tabs becomes one blank, and none at the start of the
            // excerpt.
            if (!excerpt.empty() && excerpt.back() != ' ') excerpt += ' ';
        } else {
            excerpt += (u >= 0x20 && u < 0x7F) ? c : '?';
        }
    }
    return excerpt;
}

std::string answer_label(long status, const std::string& body) {
    return "the roster answer (HTTP " + std::to_string(status) + ", " + std::to_string(body.size()) +
           " bytes)";
}

}  // namespace

Roster parse_roster(const std::string& body, long status) {
    // The download stops reading at this size; a body from elsewhere is
    // held to it too.
    if (body.size() > roster_max_bytes) {
        throw RosterError(answer_label(status, body) + " is larger than the " +
                          std::to_string(roster_max_bytes >> 20) +
                          " MiB a roster may have; check INSPATH and the roster on the service");
    }
    RosterReader reader;
    const bool read_whole = json::sax_parse(body, &reader);
    // Asked first: a reader that stops at a bound makes sax_parse return false without a call of
    // parse_error, so the checks below would give only the vague "could not be read".
    if (reader.bound_exceeded()) {
        throw RosterError(answer_label(status, body) + " " + *reader.bound_exceeded() +
                          "; check INSPATH and the roster on the service");
    }
    if (reader.syntax_error_at()) {
        // A body with nothing but whitespace is a syntax error to the parser too; it gets a
        // plainer message than an excerpt of nothing.
        if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
            throw RosterError(answer_label(status, body) + " is empty, expected a JSON array");
        }
        throw RosterError(answer_label(status, body) + " is not JSON (syntax error at byte " +
                          std::to_string(*reader.syntax_error_at()) + "); it begins: " + body_excerpt(body));
    }
    if (!read_whole) throw RosterError(answer_label(status, body) + " could not be read");
    if (reader.top_level_type() != nullptr) {
        throw RosterError(answer_label(status, body) + " is a JSON " + reader.top_level_type() +
                          ", expected an array of people");
    }
    // This moves the entries out of the reader, so it is called once. The body [] arrives here as
    // well and gives an empty roster, not an error.
    return reader.take_roster();
}

Roster download_roster(const std::string& url) {
    const auto response = common::https_get(url, roster_timeout_seconds, roster_max_bytes);
    return parse_roster(response.body, response.status);
}

}  // namespace roster
