// Reads a roster answer event by event (nlohmann's SAX interface) and keeps
// of each element only the members the tools use, so that memory follows the
// roster's useful content, not the structure of its bytes: a body of nothing
// but brackets or empty objects costs no more than its own bytes.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "roster/roster_download.hpp"

namespace roster {

class RosterReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override;
    bool boolean(bool value) override;
    bool number_integer(number_integer_t value) override;
    bool number_unsigned(number_unsigned_t value) override;
    bool number_float(number_float_t value, const string_t& text) override;
    bool string(string_t& value) override;
    bool binary(binary_t& value) override;
    bool start_object(std::size_t elements) override;
    bool key(string_t& value) override;
    bool end_object() override;
    bool start_array(std::size_t elements) override;
    bool end_array() override;
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) override;

    // Set when the reading stopped at a bound: what was exceeded, worded to
    // follow the answer's label ("has more than ...").
    const std::optional<std::string>& bound_exceeded() const { return bound_exceeded_; }
    // Set when the body is not JSON: the byte the syntax error is at.
    const std::optional<std::size_t>& syntax_error_at() const { return syntax_error_at_; }
    // The JSON type of a body that is not an array (nullptr for an array).
    const char* top_level_type() const { return top_level_type_; }

    // The entries of a body read whole; throws RosterError for the first
    // element that is not a usable person.
    Roster take_roster();

private:
    enum class Place { top, element, member, skipped };

    Place place_of_next_value();
    bool count_element();
    bool count_member_value();
    nlohmann::json* insert(nlohmann::json value);
    bool open(nlohmann::json::value_t kind, const char* type_name);
    bool close();
    void finish_element();
    bool stop_at_bound(std::string what);
    template <typename Make>
    bool scalar(const char* type_name, Make make);

    // A person that cannot be used, kept until the whole body is known to be
    // JSON (a syntax error is reported first) and the count of elements known.
    struct Fault {
        std::size_t index = 0;
        std::string what;  // after the element's label, e.g. "has no badgenumber"
    };

    std::size_t depth_ = 0;       // open arrays and objects
    std::size_t skip_depth_ = 0;  // inside a value nobody reads while depth_ >= skip_depth_ > 0
    bool skip_next_value_ = false;
    bool top_is_array_ = false;
    const char* top_level_type_ = nullptr;
    std::size_t elements_ = 0;
    std::size_t member_values_ = 0;
    nlohmann::json element_;
    std::vector<nlohmann::json*> building_;  // the element, then the members' open arrays and objects
    std::string key_;
    std::optional<Fault> fault_;
    std::optional<std::string> bound_exceeded_;
    std::optional<std::size_t> syntax_error_at_;
    Roster roster_;
};

}  // namespace roster
