#include <string>

#include "check_parts.hpp"
#include "common/https.hpp"
#include "common/service_url.hpp"

namespace syncsvc {

CheckSection check_service() {
    CheckSection section{std::string("Service ") + common::service_base_url, {}};
    const std::string url = std::string(common::service_base_url) + "/";
    const common::ServiceProbe probe = common::https_probe(url, 10.0);
    using Stage = common::ServiceProbe::Stage;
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
    if (!probe.answered) {
        section.fail("no HTTP answer: " + probe.error, "check the proxy; the service may be down");
        return section;
    }
    section.ok("HEAD " + url + " answered with HTTP " + std::to_string(probe.status) +
               " (the service is reachable)");
    return section;
}

}  // namespace syncsvc
