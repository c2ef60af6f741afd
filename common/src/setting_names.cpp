#include "common/setting_names.hpp"

#include <algorithm>
#include <cstddef>

#include "base/text.hpp"

namespace common {
namespace {

// A name this far from a known one is taken for a typo of it; farther
// names are left alone: .env may hold other programs' variables.
constexpr std::size_t max_typo_distance = 2;

// Optimal string alignment distance: insertions, deletions, changes and
// swaps of two neighbours each count one ("DEVCIE_IP" is one from
// "DEVICE_IP"). Names are short: a full table is cheap.
std::size_t typo_distance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

}  // namespace

const std::vector<std::string>& known_setting_names() {
    static const std::vector<std::string> names = {
        "DEVICE_IP",   "DEVICE_PORT", "INSPATH",      "API_KEY",      "CURL_CA_BUNDLE",
        "LOG_MAX_MB",  "LOG_FILES",   "PUSH_PORT",    "PUSH_DEVICES", "PUSH_BIND",
        "STATUS_PORT", "STATUS_BIND", "STATUS_ALLOW",
    };
    return names;
}

std::optional<std::string> meant_setting_name(const std::string& name) {
    const auto& names = known_setting_names();
    if (std::find(names.begin(), names.end(), name) != names.end()) return std::nullopt;
    const std::string lower = base::ascii_lower(name);
    std::optional<std::string> best;
    std::size_t best_distance = max_typo_distance + 1;
    for (const std::string& known : names) {
        // Compared without case: "Device_IP" is DEVICE_IP in other case.
        const std::size_t distance = typo_distance(lower, base::ascii_lower(known));
#ifdef _WIN32
        // Windows' environment ignores case: "device_ip" is DEVICE_IP there.
        if (distance == 0) return std::nullopt;
#endif
        if (distance < best_distance) {
            best = known;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace common
