// The terminal part of sync --check against a terminal that does not answer:
// a listening socket whose queue of unaccepted connections is full drops
// every further connection attempt, as a firewall that drops packets does.
#include "syncsvc/site_check.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Owns one socket and closes it when it goes out of scope. Copying is deleted because two owners
// would close the same descriptor twice. The move leaves -1 behind, which the destructor skips, so
// the vector below can grow and move its elements without closing their sockets.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

TEST(SiteCheck, ATerminalThatDoesNotAnswerIsToldWithTheSettingsPort) {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_GE(listener.get(), 0);
    // Port 0 lets the system pick a free port, so the test cannot collide with a service already
    // running. getsockname then reads the chosen port back into the same variable.
    sockaddr_in address = loopback(0);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int port = ntohs(address.sin_port);
    // The last check looks for 4370 in the advice, which would prove nothing if the system had
    // picked that very port.
    ASSERT_NE(port, 4370);
    // Never accepted: they fill the queue.
    std::vector<Fd> queued;
    // The sockets are non-blocking because a connect that the full queue drops would otherwise
    // hold the test here. Its result is ignored, since an attempt still in progress also returns
    // an error. The sockets stay open in the vector until the test ends.
    for (int i = 0; i < 3; ++i) {
        queued.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        const sockaddr_in to = loopback(port);
        ::connect(queued.back().get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    const syncsvc::CheckSection section = syncsvc::check_terminal("127.0.0.1", port);
    ASSERT_EQ(section.lines.size(), 1u);
    const syncsvc::CheckLine& line = section.lines.front();
    EXPECT_EQ(line.severity, syncsvc::Severity::error);
    EXPECT_EQ(line.text, "TCP port " + std::to_string(port) + " of 127.0.0.1 does not answer within 5 s");
    EXPECT_NE(line.fix.find("(a ping alone does not prove port " + std::to_string(port) + " is open)"),
              std::string::npos)
        << line.fix;
    EXPECT_EQ(line.fix.find("4370"), std::string::npos) << line.fix;
}

}  // namespace
