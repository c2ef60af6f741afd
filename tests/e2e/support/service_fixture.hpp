// The local attendance service on the address the programs were built to call.
#pragma once

#include <memory>
#include <string>

#include "localsvc/local_service.hpp"
#include "test_ca.hpp"

namespace e2e {

// The port of the build's SERVICE_BASE_URL (443 when it names none).
int built_service_port();
// The CA shared by the tests of this build.
TestCa shared_test_ca();
// A started service with a certificate the programs trust through CURL_CA_BUNDLE=ca.ca_cert.
std::unique_ptr<localsvc::LocalService> start_built_service(const TestCa& ca);
// The same port, but a certificate nobody trusts.
std::unique_ptr<localsvc::LocalService> start_untrusted_service(const TestCa& ca);
// Trusted CA, but a certificate for another name than the service's.
std::unique_ptr<localsvc::LocalService> start_misnamed_service(const TestCa& ca);

}  // namespace e2e
