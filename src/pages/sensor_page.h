// The page of a `quorvane-cli sensor` run: the tests' verdicts with their figures, the run's
// and each stroke's figures, and the raw motion plots, in the same self-contained kind of page
// as the report. Platform-neutral.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "diagnostics/sensor.h"
#include "pages/page.h"

namespace qvn::report_html {

struct SensorPage {
  std::string json;  // embedded in the page: the device, the language, the run and its plots
  std::string html;
};

// `written` is the time the page is written, as shown (UTC); `device` is outside text.
SensorPage build_sensor_page(const diagnostics::SensorResults &results,
                             std::span<const diagnostics::MotionSample> samples,
                             const std::string &device, Language language,
                             const std::string &written);

}  // namespace qvn::report_html
