#include "service_fixture.hpp"

#include <stdexcept>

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
    const std::string authority = url.substr(scheme.size(), host_end - scheme.size());
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos || authority.back() == ']') return 443;
    return std::stoi(authority.substr(colon + 1));
}

TestCa shared_test_ca() { return TestCa::create(E2E_CA_DIR); }

std::unique_ptr<localsvc::LocalService> start_built_service(const TestCa& ca) {
    return start_on_built_port(ca.server_cert, ca.server_key);
}

std::unique_ptr<localsvc::LocalService> start_untrusted_service(const TestCa& ca) {
    return start_on_built_port(ca.rogue_cert, ca.rogue_key);
}

}  // namespace e2e
