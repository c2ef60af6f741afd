// Hex transcript: one line per frame with direction, time, link and bytes,
// flushed at once so a crash loses nothing.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "bytes.hpp"

namespace zksim {

class Transcript {
public:
    Transcript() = default;
    // Throws std::runtime_error when the file cannot be opened.
    explicit Transcript(const std::filesystem::path& path);
    // direction: "recv" or "send"; link: e.g. "tcp#3" or "udp 127.0.0.1:5000".
    void frame(const char* direction, const std::string& link, const std::uint8_t* data, std::size_t size);
    void note(const std::string& link, const std::string& text);

private:
    void line(const std::string& text);
    std::mutex mutex_;
    std::ofstream out_;
    bool open_ = false;
};

}  // namespace zksim
