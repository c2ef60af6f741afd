/*
 * Runs the openssl tool step by step to make a test CA, a localhost certificate it signs, a
 * self-signed one and one for another name. A folder that already holds the set is reused.
 * Otherwise the set is built in a scratch folder beside the target, which one rename then
 * publishes, so concurrent test processes end up sharing one set.
 */
#include "test_ca.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.hpp"

namespace e2e {

namespace {

// Runs in dir, so the relative file names in args land there. A timeout after 60 seconds yields no
// status, which also differs from 0 and throws. args must not be empty, as the message reads its
// first element.
void openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
    ProcessOptions options;
    options.exe = "openssl";
    options.cwd = dir;
    options.args = std::move(args);
    options.use_launcher = false;
    Process tool(options);
    const auto status = tool.wait_exit(60);
    if (status != 0) {
        throw std::runtime_error("openssl " + options.args.front() + " failed in " + dir.string() + ":\n" +
                                 tool.output());
    }
}

// Touches nothing on disk; these names must match the ones make_all passes to openssl.
TestCa paths_in(const std::filesystem::path& dir) {
    TestCa ca;
    ca.dir = dir;
    ca.ca_cert = dir / "ca.pem";
    ca.server_cert = dir / "server.pem";
    ca.server_key = dir / "server.key";
    ca.rogue_cert = dir / "rogue.pem";
    ca.rogue_key = dir / "rogue.key";
    ca.misnamed_cert = dir / "misnamed.pem";
    ca.misnamed_key = dir / "misnamed.key";
    return ca;
}

void make_all(const std::filesystem::path& dir) {
    // Shared by the server and rogue certificates, so a client that refuses the rogue one does so
    // over its issuer, not its name.
    const std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                  "-days", "30", "-subj", "/CN=attendance-link test CA", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                  "-subj", "/CN=localhost"});
    {
        // The inner block closes the stream, so the text is on disk before openssl reads it.
        std::ofstream extensions(dir / "server.ext");
        extensions << names << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                   << "extendedKeyUsage=serverAuth\n";
    }
    openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                  "-out", "server.pem", "-days", "30", "-extfile", "server.ext"});
    openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "rogue.key", "-out",
                  "rogue.pem", "-days", "30", "-subj", "/CN=localhost", "-addext", names});
    openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "misnamed.key", "-out", "misnamed.csr",
                  "-subj", "/CN=other-name.invalid"});
    {
        std::ofstream extensions(dir / "misnamed.ext");
        extensions << "subjectAltName=DNS:other-name.invalid\nbasicConstraints=CA:FALSE\n"
                   << "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    }
    openssl(dir, {"x509", "-req", "-in", "misnamed.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                  "-CAcreateserial", "-out", "misnamed.pem", "-days", "30", "-extfile", "misnamed.ext"});
}

}  // namespace

TestCa TestCa::create(const std::filesystem::path& dir) {
    TestCa ca = paths_in(dir);
    if (std::filesystem::exists(ca.misnamed_key)) return ca;  // the last file made

    // Made in a private folder and renamed into place, so that test processes
    // running at the same time never see half-written files.
    auto parent = dir.parent_path();
    // A bare name such as "ca" has an empty parent, which create_directories cannot make.
    if (parent.empty()) parent = ".";
    std::filesystem::create_directories(parent);
    // With dir "out/ca" and pid 4321 this is "out/ca.tmp-4321". Staying in the same parent matters
    // because a rename cannot cross file systems.
    const auto scratch = parent / (dir.filename().string() + ".tmp-" + std::to_string(::getpid()));
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    make_all(scratch);
    std::error_code error;
    // Fails when another process has already put its filled folder there; that set is then used
    // and this one dropped.
    std::filesystem::rename(scratch, dir, error);
    if (error) {
        std::filesystem::remove_all(scratch);
        if (!std::filesystem::exists(ca.misnamed_key)) {
            throw std::runtime_error("cannot put the test CA into " + dir.string() + ": " + error.message());
        }
    }
    return ca;
}

}  // namespace e2e
