#include "common/service_url.hpp"
#include "common/settings.hpp"
#include "syncsvc/log.hpp"
#include "syncsvc/settings.hpp"

namespace syncsvc {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_blank(s[begin])) ++begin;
    while (end > begin && is_blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> split_device_ips(const std::string& text) {
    std::vector<std::string> ips;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = trim(text.substr(start, comma - start));
        if (!piece.empty()) ips.push_back(std::move(piece));
        start = comma + 1;
    }
    return ips;
}

std::string compose_api_url(const std::string& base_url, const std::string& inspath) {
    return base_url + "/?insPath=" + inspath;
}

Settings read_settings(const std::filesystem::path& base_dir) {
    Settings s;
    s.base_dir = base_dir;
    s.env_path = base_dir / ".env";
    s.device_ips = split_device_ips(common::get_env_or("DEVICE_IP", ""));
    s.device_port = common::parse_port("DEVICE_PORT", common::get_env_or("DEVICE_PORT", "4370"));
    s.inspath = common::get_env_or("INSPATH", "");
    s.api_key = common::get_env_or("API_KEY", "");
    s.api_url = compose_api_url(common::service_base_url, s.inspath);
    return s;
}

Settings startup() {
    const std::filesystem::path base_dir = common::executable_dir();
    const std::filesystem::path env_path = base_dir / ".env";
    log_message("Loading ENV from: " + env_path.string());
    if (!common::load_env_file(env_path, [](const std::string& warning) { log_message(warning); })) {
        log_message("\u26A0\uFE0F .env file not found in same folder as exe/script");
    }
    return read_settings(base_dir);
}

}  // namespace syncsvc
