// `quorvane-cli rate`: report-interval analysis of every mouse, live.
#pragma once

#include <optional>
#include <string>

namespace qvn::cli {

struct RateOptions {
  std::optional<double> seconds;         // none: until interrupted (or the device ends)
  std::optional<std::string> device;     // one node or evdev recording instead of every mouse
  bool json = false;                     // one JSON line per device per second
  std::optional<std::string> plot_path;  // write an SVG picture at the end
};

// Answers the exit status.
int run_rate(const RateOptions &options);

}  // namespace qvn::cli
