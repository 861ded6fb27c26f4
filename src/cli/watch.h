// `quorvane-cli watch`: the live engine without a window.
#pragma once

#include <optional>
#include <string>

namespace qvn::cli {

struct WatchOptions {
  std::optional<double> seconds;  // none: until interrupted
  bool json = false;
  std::optional<std::string> record_path;
};

// Runs the real bridge and DPI monitor, snapshots 60 times a second and prints a status line
// every 100 ms (or every snapshot's JSON). Answers the exit status.
int run_watch(const WatchOptions &options);

}  // namespace qvn::cli
