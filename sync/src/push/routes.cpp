#include "syncsvc/push/routes.hpp"

#include <variant>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace syncsvc::push {
namespace {

// A serial number or firmware version longer than this is cut for the log
// and the status file: real ones are under 30 characters.
constexpr std::size_t max_name_bytes = 64;

// The access-control family's events, posted to the attendance path.
bool is_access_control_table(const std::string& table) {
    const std::string t = base::ascii_lower(table);
    return t == "rtlog" || t == "rtstate" || t == "tabledata";
}

}  // namespace

Route route(const std::string& method, const std::string& target) {
    Route r;
    const std::size_t question = target.find('?');
    const std::string path = base::ascii_lower(target.substr(0, question));
    const std::string query_text = question == std::string::npos ? "" : target.substr(question + 1);

    // The access-control family registers first and posts its commands
    // elsewhere; it is named whether or not it sends a serial number.
    if (path == "/iclock/registry" || path == "/iclock/push") {
        r.kind = RouteKind::access_control;
        return r;
    }
    const bool ours = path == "/iclock/cdata" || path == "/iclock/getrequest" ||
                      path == "/iclock/devicecmd" || path == "/iclock/ping";
    if (!ours) return r;

    auto parsed = parse_query(query_text);
    if (auto* error = std::get_if<QueryError>(&parsed)) {
        r.kind = RouteKind::bad_request;
        r.problem = error->text;
        return r;
    }
    const Query& query = std::get<Query>(parsed);
    r.serial = base::utf8_prefix(base::trim(query_value(query, "SN").value_or("")), max_name_bytes);
    const std::string table = query_value(query, "table").value_or("");
    if (path == "/iclock/cdata" && is_access_control_table(table)) {
        r.kind = RouteKind::access_control;
        return r;
    }
    if (r.serial.empty()) {
        r.kind = RouteKind::bad_request;
        r.problem = "no serial number (SN) in the request";
        return r;
    }
    if (path == "/iclock/getrequest") {
        r.kind = RouteKind::command_poll;
        if (auto info = query_value(query, "INFO")) {
            const std::string version = base::trim(info->substr(0, info->find(',')));
            if (!version.empty()) r.firmware = base::utf8_prefix(version, max_name_bytes);
        }
    } else if (path == "/iclock/devicecmd") {
        r.kind = RouteKind::command_result;
    } else if (path == "/iclock/ping") {
        r.kind = RouteKind::ping;
    } else if (method == "GET") {
        r.kind = RouteKind::options;
    } else if (table.empty()) {
        r.kind = RouteKind::bad_request;
        r.problem = "an upload (POST /iclock/cdata) that names no table";
    } else {
        r.kind = base::ascii_lower(table) == "attlog" ? RouteKind::attendance : RouteKind::other_table;
        r.table = table;
    }
    return r;
}

}  // namespace syncsvc::push
