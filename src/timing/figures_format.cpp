/*
 * Turns the figures of one device into text in two forms: a JSON object appended to the caller's
 * string and a block of five terminal lines. Both only read a finished summary and histogram, so
 * the work here is rounding, converting ns to µs and choosing words. The rate wording and the
 * one-line bar are separate functions, which the terminal block calls for its second and last
 * lines.
 */
#include "timing/figures_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/fixed_number.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace qvn::report_timing {
namespace {

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

// snprintf cuts anything past 63 characters, so an enormous value loses its tail instead of
// overrunning the buffer.
std::string fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

}  // namespace

const RateWords &chinese_rate_words() {
  // Filled by position, so the order must follow the fields of RateWords. Built on the first call
  // and kept until the program ends, which keeps the returned reference valid.
  static const RateWords words{"标称", "非标准", "报告太少，无法确定报告率"};
  return words;
}

std::string nominal_rate_text(const IntervalSummary &s, const RateWords &words, bool short_number) {
  if (s.nominal_hz == 0) return words.too_few;
  // The test on nominal_us also keeps a zero interval out of the division below.
  if (s.nominal_standard || s.nominal_us <= 0) {
    return words.nominal + " " + std::to_string(s.nominal_hz) + " Hz";
  }
  // Taken from the interval because nominal_hz is rounded to a whole Hz: 11250 µs gives 88.9 here,
  // where nominal_hz holds 89.
  const double hz = 1e6 / s.nominal_us;
  return words.nominal + " " + (short_number ? fixed_number(hz, 1) : fixed(hz, 1)) + " Hz, " +
         words.non_standard;
}

void append_figures_json(std::string &out, const DeviceFigures &f) {
  const IntervalSummary &s = f.summary;
  JsonWriter w(out);
  w.lit("{\"device\":");
  w.string(utf8_lossy(f.device));  // a node's path is any bytes; JSON needs UTF-8
  if (f.total) {
    w.lit(",\"seconds\":");
    w.number(round3(f.seconds));
  } else {
    w.lit(",\"second\":");
    w.i64(f.second);
  }
  w.lit(",\"reports\":");
  w.u64(s.reports);
  w.lit(",\"intervals\":");
  w.u64(s.intervals);
  w.lit(",\"idle_gaps\":");
  w.u64(s.idle_gaps);
  w.lit(",\"rate_hz\":");
  w.number(round3(s.rate_hz));
  w.lit(",\"nominal_hz\":");
  w.u64(s.nominal_hz);
  w.lit(",\"mean_us\":");
  w.number(round3(s.mean_us));
  w.lit(",\"stddev_us\":");
  w.number(round3(s.stddev_us));
  w.lit(",\"min_us\":");
  w.number(round3(s.min_us));
  w.lit(",\"p1_us\":");
  w.number(round3(s.p1_us));
  w.lit(",\"p50_us\":");
  w.number(round3(s.p50_us));
  w.lit(",\"p99_us\":");
  w.number(round3(s.p99_us));
  w.lit(",\"max_us\":");
  w.number(round3(s.max_us));
  w.lit(",\"late\":");
  w.u64(s.late);
  w.lit(",\"early\":");
  w.u64(s.early);
  w.lit(",\"late_pct\":");
  w.number(round3(s.late_pct));
  w.lit(",\"early_pct\":");
  w.number(round3(s.early_pct));
  w.lit(",\"histogram\":{\"upper_us\":");
  w.number(round3(f.histogram.upper_ns / 1000.0));
  w.lit(",\"bins\":[");
  for (size_t i = 0; i < f.histogram.bins.size(); ++i) {
    if (i > 0) w.lit(",");
    // Bins hold fractions, since a fine bucket across a bin edge is split between both sides. Each
    // is rounded by itself, so the written counts need not add up to the intervals.
    w.u64(static_cast<uint64_t>(std::llround(f.histogram.bins[i])));
  }
  w.lit("],\"above\":");
  w.u64(static_cast<uint64_t>(std::llround(f.histogram.above)));
  w.lit("},\"nominal_us\":");
  w.number(round3(s.nominal_us));
  w.lit(",\"nominal_standard\":");
  w.boolean(s.nominal_standard);
  w.lit(",\"skipped_polls\":");
  w.u64(s.skipped);
  w.lit(",\"skipped_polls_pct\":");
  w.number(round3(s.skipped_pct));
  w.lit("}");
}

std::string histogram_bar(const CoarseHistogram &h) {
  static const char *const kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  double most = 0;
  for (double c : h.bins) most = std::max(most, c);
  std::string bar;
  for (double c : h.bins) {
    const long whole = std::lround(c);
    // A bin below one half rounds to zero and stays blank. When most is 0 every bin leaves here,
    // before the division by log1p(0).
    if (whole <= 0) {
      bar += ' ';
      continue;
    }
    // Logarithmic, so that a single late report still shows beside a thousand steady ones.
    const double level = std::log1p(static_cast<double>(whole)) / std::log1p(most);
    // With most at 1000, a count of 1 gives level 0.10 and step 0, 30 gives 0.50 and step 3, and
    // 1000 gives step 7. The clamp matters when rounding lifts whole above most: a lone 0.6
    // becomes 1, level 1.47, which would be step 11.
    const int step = std::clamp(static_cast<int>(std::ceil(level * 8.0)) - 1, 0, 7);
    bar += kBlocks[step];
  }
  return bar;
}

std::vector<std::string> format_figures_text(const DeviceFigures &f) {
  const IntervalSummary &s = f.summary;
  std::vector<std::string> lines;
  lines.push_back(printable(f.device) + (f.total ? "  whole run, " + fixed(f.seconds, 2) + " s"
                                                 : "  second " + std::to_string(f.second)));
  // The only rate a row names is the mouse's own: the mean over a second of slow movement
  // counts the polls it skipped and would read as another rate.
  lines.push_back("  " + nominal_rate_text(s) + "  reports " + std::to_string(s.reports) +
                  "  intervals " + std::to_string(s.intervals) + "  idle gaps " +
                  std::to_string(s.idle_gaps));
  lines.push_back("  interval µs: mean " + fixed(s.mean_us, 1) + "  sd " + fixed(s.stddev_us, 1) +
                  "  min " + fixed(s.min_us, 1) + "  p1 " + fixed(s.p1_us, 1) + "  p50 " +
                  fixed(s.p50_us, 1) + "  p99 " + fixed(s.p99_us, 1) + "  max " +
                  fixed(s.max_us, 1));
  // Without a nominal rate, late, early and skipped stay at 0, and printing them would read as a
  // steady mouse.
  if (s.nominal_hz == 0) {
    lines.emplace_back("  off nominal: not judged without a rate");
  } else {
    lines.push_back("  off nominal by >25 %: late " + std::to_string(s.late) + " (" +
                    fixed(s.late_pct, 2) + " %)  skipped polls " + std::to_string(s.skipped) +
                    " (" + fixed(s.skipped_pct, 2) + " %)  early " + std::to_string(s.early) +
                    " (" + fixed(s.early_pct, 2) + " %)");
  }
  lines.push_back("  0 |" + histogram_bar(f.histogram) + "| " +
                  fixed(f.histogram.upper_ns / 1000.0, 0) + " µs  +" +
                  std::to_string(std::llround(f.histogram.above)) + " beyond");
  return lines;
}

}  // namespace qvn::report_timing
