// When a web view brings its page back after the page's web content process ended. At once
// would spin on a page that ends its process on every load; so the wait doubles from half a
// second up to half a minute, and a page that then stays up for a minute starts afresh.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qvn::shell {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstWait{500};
  static constexpr std::chrono::milliseconds kLongestWait{30000};
  // Up this long after its reload, the page counts as healthy again.
  static constexpr std::chrono::milliseconds kHealthy{60000};

  // The page's process ended at `now`: how long to wait before loading the page again.
  std::chrono::milliseconds wait_after_end(Clock::time_point now);

 private:
  std::chrono::milliseconds next_ = kFirstWait;
  std::optional<Clock::time_point> last_reload_;
};

// The line a shell logs as it reloads: `why` is how the process ended ("crashed"), `waited`
// how long the shell waited before reloading.
std::string page_reload_notice(std::string_view why, std::chrono::milliseconds waited);

}  // namespace qvn::shell
