/*
 * Computes the growing wait between page reloads and words the log line for one.
 */
#include "shell/reload_backoff.h"

#include <algorithm>
#include <cstdio>

namespace qvn::shell {

std::chrono::milliseconds ReloadBackoff::wait_after_end(Clock::time_point now) {
  if (last_reload_ && now - *last_reload_ >= kHealthy) next_ = kFirstWait;
  const std::chrono::milliseconds wait = next_;
  next_ = std::min(next_ * 2, kLongestWait);
  // Stores the planned reload time, not the end time, so the wait never counts as time up. Quick
  // repeats wait 500, 1000, up to 16000, then 30000 ms.
  last_reload_ = now + wait;
  return wait;
}

std::string page_reload_notice(std::string_view why, std::chrono::milliseconds waited) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(waited.count()) / 1000.0);
  return "web view: reloaded the page " + std::string(seconds) +
         " s after its web content process " + std::string(why);
}

}  // namespace qvn::shell
