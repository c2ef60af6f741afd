/*
 * Runs the local HTTPS service inside the test process, on the port of the base URL the build was
 * given. shared_test_ca() supplies the certificates and, where a trust tool is named, has their CA
 * trusted first; the start functions differ only in the certificate and key they pass on.
 */
#include "service_fixture.hpp"

#include <cstdlib>
#include <stdexcept>

#include "process.hpp"

namespace e2e {

namespace {

std::unique_ptr<localsvc::LocalService> start_on_built_port(const std::filesystem::path& cert,
                                                            const std::filesystem::path& key) {
    localsvc::ServiceConfig config;
    config.address = "127.0.0.1";
    config.port = built_service_port();
    config.cert_file = cert;
    config.key_file = key;
    auto service = std::make_unique<localsvc::LocalService>(config);
    service->start();
    return service;
}

}  // namespace

int built_service_port() {
    const std::string url = E2E_SERVICE_BASE_URL;
    const std::string scheme = "https://";
    if (url.rfind(scheme, 0) != 0) throw std::runtime_error("base URL is not https: " + url);
    const auto host_end = url.find('/', scheme.size());
    // Without a path host_end is npos, and the length is still large enough to take the whole
    // rest.
    const std::string authority = url.substr(scheme.size(), host_end - scheme.size());
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos || authority.back() == ']') return 443;
    return std::stoi(authority.substr(colon + 1));
}

TestCa shared_test_ca() {
    const TestCa ca = TestCa::create(E2E_CA_DIR);
    // Windows exes under Wine trust what the prefix's certificate store holds:
    // put the test CA there (and only there) once per test process.
    static const bool trusted = [&ca] {
        const char* trust_tool = std::getenv("E2E_TRUST_CA_EXE");
        if (trust_tool == nullptr || *trust_tool == '\0') return true;
        ProcessOptions options;
        options.exe = trust_tool;
        options.args = {ca.ca_cert.string()};
        Process tool(options);
        // A timeout gives nullopt, which also differs from 0 and so counts as a failure.
        if (tool.wait_exit(120) != 0) {
            // Throwing leaves the static uninitialized, so the next call runs the tool again.
            throw std::runtime_error("cannot trust the test CA in the Wine prefix:\n" + tool.output());
        }
        return true;
    }();
    (void)trusted;
    return ca;
}

std::unique_ptr<localsvc::LocalService> start_built_service(const TestCa& ca) {
    return start_on_built_port(ca.server_cert, ca.server_key);
}

std::unique_ptr<localsvc::LocalService> start_untrusted_service(const TestCa& ca) {
    return start_on_built_port(ca.rogue_cert, ca.rogue_key);
}

std::unique_ptr<localsvc::LocalService> start_misnamed_service(const TestCa& ca) {
    return start_on_built_port(ca.misnamed_cert, ca.misnamed_key);
}

}  // namespace e2e
