// `quorvane-cli report`: records every mouse for a while and writes one self-contained HTML
// page of what it did.
#pragma once

#include <optional>
#include <string>

#include "diagnostics/diagnostics.h"
#include "pages/page.h"

namespace qvn::cli {

struct ReportOptions {
  // None: until Ctrl-C, or until a recording has been read to its end.
  std::optional<double> seconds;
  std::string out_path;
  std::optional<report_html::Language> language;  // none: the environment's locale
  std::optional<std::string> device;  // one node or evdev recording instead of every mouse
  double threshold_ms = diagnostics::kDefaultChatterThresholdMs;
  std::optional<double> distance_in;
  std::string distance_text;
  bool json = false;  // also print the run's JSON on standard output
};

// Answers the exit status.
int run_report(const ReportOptions &options);

}  // namespace qvn::cli
