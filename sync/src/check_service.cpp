/*
 * Checks the path from this PC to the service one stage at a time: name lookup, TCP connection,
 * TLS, then an HTTP answer. A single HEAD probe reports how far it got, and the section ends at
 * the first stage that failed. With settings at hand a GET then reads the account's roster, whose
 * JSON is run through a counter to tell a filled roster from an empty one, an error page or a
 * refusal.
 */
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "base/utf8.hpp"
#include "check_parts.hpp"
#include "common/https.hpp"
#include "common/service_url.hpp"

namespace syncsvc {
namespace {

// As the roster tools read a roster: the same time and size bounds.
constexpr double account_check_limit_seconds = 30.0;
// 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr std::size_t account_check_max_bytes = std::size_t{64} << 20;
// How much of an answer that is no roster is shown.
constexpr std::size_t shown_answer_bytes = 80;

// Counts the elements of a top-level JSON array without keeping them: a
// roster of 200 000 people costs nothing but the answer's own bytes.
struct ElementCounter : nlohmann::json::json_sax_t {
    // Arrays and objects open around the current position: 0 outside the top-level value, 1
    // directly inside it.
    std::size_t depth = 0;
    std::size_t elements = 0;
    bool top_is_array = false;
    bool started = false;

    // Every scalar lands here and counts only when it stands directly in the top-level array. For
    // [7,{"a":1}] the 7 counts, the object counts as it opens, and the 1 at depth 2 does not: two
    // elements.
    bool value() {
        if (!started) started = true;
        if (depth == 1 && top_is_array) ++elements;
        return true;
    }
    // The test runs before depth grows, so a nested object or array is counted once, at its
    // parent's depth; the outermost one only fixes top_is_array.
    bool open(bool array) {
        if (!started) {
            started = true;
            top_is_array = array;
        } else if (depth == 1 && top_is_array) {
            ++elements;
        }
        ++depth;
        return true;
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return --depth, true; }
    // Returning false makes sax_parse give false, which check_account reports as no JSON.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

std::string beginning(const std::string& body) {
    if (body.size() <= shown_answer_bytes) return body;
    return base::utf8_prefix(body, shown_answer_bytes) + "...";
}

// Adds at most one line, and only an account path the service refuses counts as an error; the
// other doubtful answers are warnings.
void check_account(CheckSection& section, const Settings& settings) {
    // An account path that is missing, an example or far too long is named
    // among the settings already; reading it would prove nothing.
    if (settings.inspath.empty() || settings.inspath == example_inspath ||
        settings.inspath.size() > max_setting_bytes)
        return;
    const std::string url =
        std::string(common::service_base_url) + common::full_roster_path + settings.inspath;
    const std::string asked = "GET " + url;
    common::HttpsResponse answer;
    try {
        answer = common::https_get(url, account_check_limit_seconds, account_check_max_bytes);
    } catch (const std::exception& e) {
        section.warn(asked + ": the account's roster could not be read: " + e.what(),
                     "the roster tools read this address; check INSPATH and the service");
        return;
    }
    const std::string status = "HTTP " + std::to_string(answer.status);
    // Apart from these two the status is only shown, and the body decides: an HTML page under HTTP
    // 404 ends in the no-JSON warning.
    if (answer.status == 401 || answer.status == 403) {
        section.fail(asked + " answered with " + status + ": the service refuses this account path",
                     "check INSPATH (the account path the service gave you) in .env");
        return;
    }
    ElementCounter counter;
    // The parser's verdict must be tested before the counter: broken text such as [1,2 has already
    // counted two elements when the parser gives up.
    const bool json = nlohmann::json::sax_parse(answer.body, &counter);
    if (!json) {
        section.warn(asked + " answered with " + status +
                         " and no JSON (an error page?); it begins: " + beginning(answer.body),
                     "check INSPATH: the roster tools stop with an error on this answer");
    } else if (!counter.top_is_array) {
        section.warn(
            asked + " answered with " + status + " and JSON that is no roster: " + beginning(answer.body),
            "check INSPATH: the roster tools stop with an error on this answer");
    } else if (counter.elements == 0) {
        section.warn(asked + " answered with " + status +
                         " and an empty roster: a wrong INSPATH gives the same answer, and a roster run "
                         "would delete every user of its terminal",
                     "check INSPATH with the service");
    } else {
        section.ok(asked + " answered with " + status + ": the account's roster holds " +
                   std::to_string(counter.elements) + (counter.elements == 1 ? " person" : " people"));
    }
}

}  // namespace

CheckSection check_service(const Settings* settings) {
    CheckSection section{std::string("Service ") + common::service_base_url, {}};
    const std::string url = std::string(common::service_base_url) + "/";
    const common::ServiceProbe probe = common::https_probe(url, 10.0);
    using Stage = common::ServiceProbe::Stage;
    // An answer outranks failed_stage. From here the stages are tested in order, so reaching a
    // later test means the earlier ones passed and earns them an OK line.
    const Stage reached = probe.answered ? Stage::answer : probe.failed_stage;
    const std::string at = probe.address.empty() ? "" : " (" + probe.address + ")";
    if (reached == Stage::name_lookup) {
        section.fail(
            "name lookup failed: " + probe.error,
            "check this PC's DNS settings, or the proxy; the address is fixed when the program is built");
        return section;
    }
    section.ok("name lookup" + at);
    if (reached == Stage::connect) {
        section.fail("TCP connection failed: " + probe.error,
                     "check the firewall and the proxy settings of this PC");
        return section;
    }
    section.ok("TCP connection" + at);
    if (reached == Stage::tls) {
        section.fail(
            "TLS handshake or certificate check failed: " +
                (probe.tls_problem.empty() ? probe.error : probe.tls_problem + " (" + probe.error + ")"),
            "a site that inspects TLS needs its CA in the trust store (CURL_CA_BUNDLE on Linux, the "
            "Windows certificate store on Windows); check this PC's date");
        return section;
    }
    section.ok("TLS handshake and certificate check");
    // Name, connection and TLS have passed by now, so what is missing is the HTTP answer alone.
    if (!probe.answered) {
        section.fail("no HTTP answer: " + probe.error, "check the proxy; the service may be down");
        return section;
    }
    // Any HTTP status counts here: a 404 to HEAD still proves the service reachable.
    section.ok("HEAD " + url + " answered with HTTP " + std::to_string(probe.status) +
               " (the service is reachable)");
    if (settings != nullptr) check_account(section, *settings);
    return section;
}

}  // namespace syncsvc
