// A certificate authority made at test time with the openssl tool, and a
// server certificate for localhost / 127.0.0.1 signed by it. A second,
// unrelated CA signs nothing we trust, for "untrusted server" cases, and a
// certificate the CA signed for another name stands for a misnamed server.
#pragma once

#include <filesystem>

namespace e2e {

struct TestCa {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;      // trust this (CURL_CA_BUNDLE)
    std::filesystem::path server_cert;  // signed by ca_cert
    std::filesystem::path server_key;
    std::filesystem::path rogue_cert;  // self-signed localhost certificate, trusted by nobody
    std::filesystem::path rogue_key;
    std::filesystem::path misnamed_cert;  // signed by ca_cert, for other-name.invalid only
    std::filesystem::path misnamed_key;

    // Creates (or reuses, when already made in `dir`) the files. Throws on failure.
    static TestCa create(const std::filesystem::path& dir);
};

}  // namespace e2e
