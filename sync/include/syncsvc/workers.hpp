// The two workers run for every terminal: the live listener and the backfill.
#pragma once

#include <string>

#include "syncsvc/settings.hpp"
#include "syncsvc/stop_flag.hpp"

namespace syncsvc {

inline constexpr int max_backoff_seconds = 60;
inline constexpr int backfill_wait_seconds = 300;
inline constexpr double terminal_time_limit_seconds = 5.0;

// The listener's next reconnect delay after a delay of `backoff` seconds.
int next_backoff(int backoff);

// Both run until `stop` is seen set; neither throws.
void device_listener(const Settings& settings, const StopFlag& stop, const std::string& ip) noexcept;
void old_data_sync(const Settings& settings, const StopFlag& stop, const std::string& ip) noexcept;

}  // namespace syncsvc
