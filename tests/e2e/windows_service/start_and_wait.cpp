// Starts a service and waits while it reports START_PENDING, as Windows'
// own net start does: Wine's net.exe and sc.exe return as soon as the
// service has begun to start, so they cannot show whether it succeeded.
//   start_and_wait <service name>
// Prints the state it ended in; exits 0 only when the service runs.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: start_and_wait <service name>\n");
        return 2;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service =
        manager != nullptr ? OpenServiceW(manager, argv[1], SERVICE_START | SERVICE_QUERY_STATUS) : nullptr;
    if (service == nullptr || !StartServiceW(service, 0, nullptr)) {
        std::fprintf(stderr, "cannot start the service: error %lu\n", GetLastError());
        return 1;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    SERVICE_STATUS status{};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_START_PENDING &&
           std::chrono::steady_clock::now() < limit) {
        // Often, though a start that reports RUNNING and stops again within
        // a few ms can still pass unseen; the test's log and status.json
        // checks do not depend on catching it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("state %lu exit %lu service exit %lu\n", status.dwCurrentState, status.dwWin32ExitCode,
                status.dwServiceSpecificExitCode);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status.dwCurrentState == SERVICE_RUNNING ? 0 : 1;
}
