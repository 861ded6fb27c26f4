// `quorvane-cli clicks`: switch chatter per button and wheel reversals per axis, per mouse,
// from what each mouse itself sends.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"

namespace qvn::cli {

struct ClicksOptions {
  std::optional<double> seconds;  // none: until interrupted
  double threshold_ms = diagnostics::kDefaultChatterThresholdMs;
  std::optional<std::string> device;  // one node or evdev recording instead of every mouse
  bool json = false;
};

// Answers the exit status.
int run_clicks(const ClicksOptions &options);

// The figures of one device at the end of a run, as text lines or one JSON object. Times are
// seconds since `origin_ns`.
std::vector<std::string> format_clicks_text(const std::string &device,
                                            const diagnostics::DeviceDiagnostics &d,
                                            int64_t origin_ns);
std::string format_clicks_json(const std::string &device, const diagnostics::DeviceDiagnostics &d,
                               double threshold_ms, int64_t origin_ns);

}  // namespace qvn::cli
