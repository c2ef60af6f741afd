#include "roster/roster_download.hpp"

#include <nlohmann/json.hpp>

#include "common/https.hpp"

namespace roster {

namespace {

using nlohmann::json;

// The start of a body that is not JSON, printable ASCII only, so that the
// operator can tell an error page from garbage.
std::string body_excerpt(const std::string& body) {
    constexpr std::size_t max_excerpt = 60;
    std::string excerpt;
    for (char c : body) {
        if (excerpt.size() == max_excerpt) {
            excerpt += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u == '\n' || u == '\r' || u == '\t') {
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

std::string element_label(std::size_t index, std::size_t count) {
    return "roster element " + std::to_string(index + 1) + " of " + std::to_string(count);
}

// Written as the service's own text would be: strings unchanged, integers in
// decimal. Other kinds keep their JSON spelling, which the terminal client
// then refuses with a reason of its own where the field needs digits.
std::string value_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::string badge_text(const json& element, std::size_t index, std::size_t count) {
    const auto it = element.find("badgenumber");
    if (it == element.end()) throw RosterError(element_label(index, count) + " has no badgenumber");
    if (it->is_string()) {
        if (it->get_ref<const std::string&>().empty()) {
            throw RosterError(element_label(index, count) + " has an empty badgenumber");
        }
        return it->get<std::string>();
    }
    if (it->is_number_integer()) return it->dump();
    if (it->is_null()) throw RosterError(element_label(index, count) + " has a null badgenumber");
    throw RosterError(element_label(index, count) + " has badgenumber " + it->dump() + " (" +
                      it->type_name() + "), expected a string or an integer");
}

std::string name_text(const json& element) {
    const auto it = element.find("name");
    if (it == element.end() || it->is_null()) return "";
    return value_text(*it);
}

std::string card_text(const json& element) {
    const auto it = element.find("cardno");
    if (it == element.end() || it->is_null()) return "0";
    if (it->is_string() && it->get_ref<const std::string&>().empty()) return "0";
    return value_text(*it);  // the number zero is written "0" as it is
}

}  // namespace

Roster parse_roster(const std::string& body, long status) {
    json document;
    try {
        document = json::parse(body);
    } catch (const json::parse_error& e) {
        if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
            throw RosterError(answer_label(status, body) + " is empty, expected a JSON array");
        }
        throw RosterError(answer_label(status, body) + " is not JSON (syntax error at byte " +
                          std::to_string(e.byte) + "); it begins: " + body_excerpt(body));
    }
    if (!document.is_array()) {
        throw RosterError(answer_label(status, body) + " is a JSON " + document.type_name() +
                          ", expected an array of people");
    }

    const std::size_t count = document.size();
    Roster roster;
    roster.entries.reserve(count);
    roster.badgenumbers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const json& element = document[i];
        if (!element.is_object()) {
            throw RosterError(element_label(i, count) + " is a JSON " + element.type_name() +
                              ", expected an object");
        }
        RosterEntry entry{badge_text(element, i, count), name_text(element), card_text(element)};
        roster.badgenumbers.push_back(entry.badge);
        roster.entries.push_back(std::move(entry));
    }
    return roster;
}

Roster download_roster(const std::string& url) {
    const auto response = common::https_get(url, roster_timeout_seconds);
    return parse_roster(response.body, response.status);
}

}  // namespace roster
