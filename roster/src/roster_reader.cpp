#include "roster_reader.hpp"

#include <optional>
#include <utility>

namespace roster {

namespace {

using nlohmann::json;

// Arrays and objects given as a badgenumber, name or cardno are kept whole,
// for their JSON text; these values (all of them in the roster together) are
// bounded on their own, since each costs far more memory than its bytes.
// One for every entry the roster may have, far more than any real roster
// needs: such members are no badge, name or card at all.
constexpr std::size_t max_member_values = roster_max_entries;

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

// What makes an element's badgenumber unusable, after the element's label;
// nullopt when it is a badge.
std::optional<std::string> badge_fault(const json& element) {
    const auto it = element.find("badgenumber");
    if (it == element.end()) return "has no badgenumber";
    if (it->is_string()) {
        if (it->get_ref<const std::string&>().empty()) return "has an empty badgenumber";
        return std::nullopt;
    }
    if (it->is_number_integer()) return std::nullopt;
    if (it->is_null()) return "has a null badgenumber";
    return "has badgenumber " + it->dump() + " (" + it->type_name() + "), expected a string or an integer";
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

bool is_read_member(const std::string& key) {
    return key == "badgenumber" || key == "name" || key == "cardno";
}

std::string not_an_object(const char* type_name) {
    return std::string("is a JSON ") + type_name + ", expected an object";
}

}  // namespace

bool RosterReader::null() {
    return scalar("null", [] { return json(); });
}
bool RosterReader::boolean(bool value) {
    return scalar("boolean", [value] { return json(value); });
}
bool RosterReader::number_integer(number_integer_t value) {
    return scalar("number", [value] { return json(value); });
}
bool RosterReader::number_unsigned(number_unsigned_t value) {
    return scalar("number", [value] { return json(value); });
}
bool RosterReader::number_float(number_float_t value, const string_t&) {
    return scalar("number", [value] { return json(value); });
}
bool RosterReader::string(string_t& value) {
    // Moved, not copied: a long kept name costs its bytes once.
    return scalar("string", [&value] { return json(std::move(value)); });
}
bool RosterReader::binary(binary_t&) {
    return scalar("binary", [] { return json(); });  // JSON text has none
}
bool RosterReader::start_object(std::size_t) { return open(json::value_t::object, "object"); }
bool RosterReader::start_array(std::size_t) { return open(json::value_t::array, "array"); }
bool RosterReader::end_object() { return close(); }
bool RosterReader::end_array() { return close(); }

bool RosterReader::key(string_t& value) {
    if (skip_depth_ != 0) return true;
    // Of an element's own members only three are read; inside them, all.
    if (building_.size() == 1 && !is_read_member(value)) {
        skip_next_value_ = true;
    } else {
        key_ = std::move(value);
    }
    return true;
}

bool RosterReader::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    syntax_error_at_ = position;
    return false;
}

RosterReader::Place RosterReader::place_of_next_value() {
    if (skip_depth_ != 0) return Place::skipped;
    if (depth_ == 0) return Place::top;
    if (depth_ == 1) return Place::element;
    if (skip_next_value_) {
        skip_next_value_ = false;
        return Place::skipped;
    }
    return Place::member;
}

template <typename Make>
bool RosterReader::scalar(const char* type_name, Make make) {
    switch (place_of_next_value()) {
        case Place::top:
            top_level_type_ = type_name;
            return true;
        case Place::element:
            if (!count_element()) return false;
            if (!fault_) fault_ = Fault{elements_ - 1, not_an_object(type_name)};
            return true;
        case Place::member:
            if (building_.size() > 1 && !count_member_value()) return false;
            insert(make());
            return true;
        case Place::skipped:
            return true;
    }
    return true;
}

bool RosterReader::open(json::value_t kind, const char* type_name) {
    if (depth_ == roster_max_depth) {
        return stop_at_bound("nests arrays and objects more than " + std::to_string(roster_max_depth) +
                             " deep, expected an array of people, each an object");
    }
    const Place place = place_of_next_value();
    ++depth_;
    switch (place) {
        case Place::top:
            top_is_array_ = kind == json::value_t::array;
            if (!top_is_array_) {
                top_level_type_ = type_name;
                skip_depth_ = depth_;
            }
            return true;
        case Place::element:
            if (!count_element()) return false;
            if (!fault_ && kind == json::value_t::object) {
                element_ = json::object();
                building_.assign(1, &element_);
                return true;
            }
            if (!fault_) fault_ = Fault{elements_ - 1, not_an_object(type_name)};
            skip_depth_ = depth_;
            return true;
        case Place::member:
            if (!count_member_value()) return false;
            building_.push_back(insert(json(kind)));
            return true;
        case Place::skipped:
            if (skip_depth_ == 0) skip_depth_ = depth_;  // a member nobody reads
            return true;
    }
    return true;
}

bool RosterReader::close() {
    --depth_;
    if (skip_depth_ != 0) {
        if (depth_ < skip_depth_) skip_depth_ = 0;
        return true;
    }
    if (depth_ == 0) return true;  // the roster's own array
    building_.pop_back();
    if (building_.empty()) finish_element();
    return true;
}

bool RosterReader::count_element() {
    if (++elements_ > roster_max_entries) {
        return stop_at_bound("has more than " + std::to_string(roster_max_entries) +
                             " entries, far more than one terminal holds (" +
                             std::to_string(terminal_max_users) + " users at most)");
    }
    return true;
}

bool RosterReader::count_member_value() {
    if (++member_values_ > max_member_values) {
        return stop_at_bound("has more than " + std::to_string(max_member_values) +
                             " values inside badgenumber, name and cardno members that are arrays or "
                             "objects (past the bound in element " +
                             std::to_string(elements_) + "), expected text or numbers there");
    }
    return true;
}

json* RosterReader::insert(json value) {
    json& container = *building_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
    }
    // A repeated member replaces the earlier one, as in a whole-document parse.
    json& slot = container[key_];
    slot = std::move(value);
    return &slot;
}

void RosterReader::finish_element() {
    const std::size_t index = elements_ - 1;
    // Reported by take_roster once the count of elements is known.
    if (std::optional<std::string> fault = badge_fault(element_)) {
        fault_ = Fault{index, std::move(*fault)};
    } else {
        roster_.entries.push_back(
            {value_text(element_["badgenumber"]), name_text(element_), card_text(element_)});
    }
    element_ = json();
}

bool RosterReader::stop_at_bound(std::string what) {
    bound_exceeded_ = std::move(what);
    return false;
}

Roster RosterReader::take_roster() {
    if (fault_) throw RosterError(element_label(fault_->index, elements_) + " " + fault_->what);
    return std::move(roster_);
}

}  // namespace roster
