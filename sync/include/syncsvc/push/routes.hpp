// What a pushing terminal's request asks for, from its method and target
// alone. Pure.
#pragma once

#include <optional>
#include <string>

#include "syncsvc/push/query.hpp"

namespace syncsvc::push {

enum class RouteKind {
    options,         // GET /iclock/cdata: the handshake
    attendance,      // POST /iclock/cdata?table=ATTLOG
    other_table,     // POST /iclock/cdata with any other table: taken, not forwarded
    command_poll,    // /iclock/getrequest
    command_result,  // /iclock/devicecmd
    ping,            // /iclock/ping
    access_control,  // the access-control family's requests: not read
    bad_request,     // no SN, a query that cannot be read, cdata without a table
    unknown          // any other path
};

struct Route {
    RouteKind kind = RouteKind::unknown;
    std::string serial;                   // SN
    std::string table;                    // as sent, for other_table
    std::optional<std::string> firmware;  // the first INFO value of a command poll
    std::string problem;                  // for bad_request: what is wrong
};

// `target`: the request target as sent (path, then '?' and the query).
Route route(const std::string& method, const std::string& target);

}  // namespace syncsvc::push
