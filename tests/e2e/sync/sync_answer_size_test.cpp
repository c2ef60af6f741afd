// Upload answers of any size: what is read of them, logged, and held.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "sync_fixture.hpp"

namespace sync_e2e {
namespace {

// What sync reads of an upload's answer, as docs/reference.md states it.
constexpr std::size_t upload_answer_cap = 1024 * 1024;
constexpr std::size_t huge_answer = 60u * 1000 * 1000;
// sync with four terminals takes some 15 MB; holding one of the huge answers
// alone would take 60.
constexpr long peak_bound_kib = 40 * 1024;

// Peak memory means nothing under a sanitizer (its shadow memory) or Wine.
bool peak_memory_is_meaningful() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return !e2e::target_is_windows();
#endif
}

// log.txt and the files it was rotated into.
std::uintmax_t log_files_bytes(const std::filesystem::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("log.txt", 0) == 0) bytes += entry.file_size();
    }
    return bytes;
}

// With a Content-Length (true) or chunked without one (false).
class SyncAnswerSize : public SyncService, public ::testing::WithParamInterface<bool> {};

TEST_P(SyncAnswerSize, HugeAnswersOnEveryWorkerFailWithTheirSizeAndAreNeitherHeldNorLogged) {
    const bool announced = GetParam();
    localsvc::Answer answer{200, "", "text/plain", 0.0};
    answer.filler_bytes = huge_answer;
    answer.chunked = !announced;
    service_->set_event_answer(answer);
    // Four terminals of three records each: four uploads at a time.
    const std::vector<std::string> ips = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0), punch(2, "1002", at(8, 1, 0), 1, 0),
                         punch(3, "1003", at(8, 2, 0), 1, 0)};
    int port = 0;
    for (const auto& ip : ips) port = start_terminal(config, ip, port).port();
    start_sync(env_for_terminals());
    e2e::poll_until(60, [&] { return upload_outcomes() >= 3 * ips.size(); });
    std::optional<long> peak;
    if (peak_memory_is_meaningful()) peak = peak_memory_kib(sync_->pid());  // before it ends
    ASSERT_EQ(interrupt_and_wait(12), 0) << output().substr(0, 20000);
    if (peak) {
        std::cout << "sync's peak memory (VmHWM): " << *peak << " KiB\n";
        EXPECT_LT(*peak, peak_bound_kib);
    }
    EXPECT_LT(log_files_bytes(work_dir_->path()), 64u * 1024);
    const std::string out = output();
    ASSERT_LT(out.size(), 64u * 1024) << "answers were logged";

    const std::string failure =
        announced
            ? "answer too large: the service announced 60000000 bytes (Content-Length), more than the "
              "1048576 bytes read for one answer"
            : "answer too large: the service sent more than 1048576 bytes, the most read for one answer";
    for (const auto& ip : ips) {
        EXPECT_EQ(messages_starting(out, "[" + ip + "] post_event error: "),
                  std::vector<std::string>(3, "[" + ip + "] post_event error: " + failure));
    }
    EXPECT_EQ(out.find("] API "), std::string::npos);
    EXPECT_EQ(out.find("xxxx"), std::string::npos) << "a piece of an answer was logged";
}

INSTANTIATE_TEST_SUITE_P(Answers, SyncAnswerSize, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithContentLength" : "Chunked";
                         });

TEST_F(SyncService, AnswerOfTheCapsSizeIsLoggedWhole) {
    localsvc::Answer answer{200, "{", "text/plain", 0.0};
    answer.filler_bytes = upload_answer_cap - 1;
    service_->set_event_answer(answer);
    zksim::SimulatorConfig config;
    config.attendance = {punch(1, "1001", at(8, 0, 0), 1, 0)};
    start_terminal(config);
    start_sync(env_for_terminals());
    ASSERT_TRUE(wait_for("] API 200 ")) << output().substr(0, 20000);
    ASSERT_EQ(interrupt_and_wait(12), 0);
    const std::string line = "] [127.0.0.1] API 200 {" + std::string(upload_answer_cap - 1, 'x') + "\n";
    EXPECT_EQ(e2e::count_of(output(), line), 1u);
    EXPECT_EQ(e2e::count_of(log_file_text(), line), 1u);
}

}  // namespace
}  // namespace sync_e2e
