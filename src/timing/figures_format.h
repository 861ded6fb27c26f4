// How report-timing figures are written: one JSON object per device and window for scripts,
// and a short block of lines for the terminal.
#pragma once

#include <string>
#include <vector>

#include "timing/timing_tracker.h"

namespace qvn::report_timing {

// Appends the figures as one compact JSON object (no newline). Keys, in order: device, then
// "second" (a window) or "seconds" (a total: first to last report), reports, intervals,
// idle_gaps, rate_hz, nominal_hz, mean_us, stddev_us, min_us, p1_us, p50_us, p99_us, max_us,
// late, early, late_pct, early_pct, histogram {upper_us, bins, above}, nominal_us,
// nominal_standard (false for a rate named as measured, and while none is known),
// skipped_polls, skipped_polls_pct. late counts delayed reports only (off the poll grid);
// skipped_polls the intervals of whole missing polls, when the mouse had nothing to send.
// nominal_hz is the mouse's own rate (0: too few intervals to name one). Figures are rounded
// to the nanosecond (three decimals of µs) and the shares to 0.001 %.
void append_figures_json(std::string &out, const DeviceFigures &figures);

// The terminal's block: a heading line and four indented lines (the rate named only as the
// mouse's nominal; late, skipped polls and early apart), the last a one-line histogram
// from 0 to twice the nominal interval drawn with block characters on a logarithmic scale.
std::vector<std::string> format_figures_text(const DeviceFigures &figures);

// The words that name a mouse's rate, English by default; a page in another language passes
// its own.
struct RateWords {
  std::string nominal = "nominal";
  std::string non_standard = "non-standard";
  // What a run or a second names when it has too few intervals to name a rate.
  std::string too_few = "too few reports to name a rate";
};
// The same words in Chinese.
const RateWords &chinese_rate_words();

// "nominal 1000 Hz", or for a rate of no standard "nominal 88.9 Hz, non-standard", or the words
// for too few intervals. With `short_number` the measured rate drops a trailing ".0", as the
// pictures write their numbers.
std::string nominal_rate_text(const IntervalSummary &summary, const RateWords &words = {},
                              bool short_number = false);

// The histogram alone: one block character per bin, a blank for an empty bin.
std::string histogram_bar(const CoarseHistogram &histogram);

}  // namespace qvn::report_timing
