// How figures are written: the JSON line that scripts read (keys, order, rounding, histogram)
// and the terminal's one-line histogram.
#include "timing/figures_format.h"
#include "timing/rate_check.h"
#include "timing/svg_plot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qvn::report_timing {
namespace {

DeviceFigures steady_window_with_one_late() {
  TimingTracker tracker;
  std::vector<DeviceFigures> out;
  std::vector<int64_t> t;
  for (int i = 0; i < 500; ++i)
    t.push_back(2'000'000'000 + i * 2'000'000LL + (i >= 300 ? 1'500'000 : 0));
  tracker.add_reports("/dev/input/event5", t, out);
  tracker.flush(out);
  return out.at(0);
}

TEST(FiguresJson, KeysInOrderAndValuesRounded) {
  std::string line;
  append_figures_json(line, steady_window_with_one_late());
  const auto doc = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto &item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"device",
                                            "second",
                                            "reports",
                                            "intervals",
                                            "idle_gaps",
                                            "rate_hz",
                                            "nominal_hz",
                                            "mean_us",
                                            "stddev_us",
                                            "min_us",
                                            "p1_us",
                                            "p50_us",
                                            "p99_us",
                                            "max_us",
                                            "late",
                                            "early",
                                            "late_pct",
                                            "early_pct",
                                            "histogram",
                                            "nominal_us",
                                            "nominal_standard",
                                            "skipped_polls",
                                            "skipped_polls_pct"}));
  EXPECT_EQ(doc["device"], "/dev/input/event5");
  EXPECT_EQ(doc["second"], 0);
  EXPECT_EQ(doc["reports"], 500);
  EXPECT_EQ(doc["intervals"], 499);
  EXPECT_EQ(doc["nominal_hz"], 500);
  EXPECT_EQ(doc["late"], 1);
  EXPECT_EQ(doc["min_us"], 2000.0);
  EXPECT_EQ(doc["max_us"], 3500.0);
  EXPECT_EQ(doc["late_pct"], 0.2);  // 1 of 499 = 0.2004…, to three decimals
  // 17 bins up to twice the 2000 µs nominal interval, the nominal in the middle one: 498 there,
  // the late one (3500 µs) in bin 14.
  const auto &h = doc["histogram"];
  EXPECT_EQ(h["upper_us"], 4000.0);
  ASSERT_EQ(h["bins"].size(), kCompactBins);
  EXPECT_EQ(h["bins"][8], 498);
  EXPECT_EQ(h["bins"][14], 1);
  EXPECT_EQ(h["above"], 0);
  EXPECT_EQ(doc["nominal_us"], 2000.0);
  EXPECT_EQ(doc["nominal_standard"], true);
  EXPECT_EQ(doc["skipped_polls"], 0);  // 3500 µs lies off the 2 ms grid: late

  DeviceFigures total = steady_window_with_one_late();
  total.total = true;
  total.seconds = 1.0005;
  total.device = "a \"quoted\" name";
  line.clear();
  append_figures_json(line, total);
  const auto t = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(t.begin().value(), "a \"quoted\" name");
  EXPECT_FALSE(t.contains("second"));
  EXPECT_EQ(t["seconds"], 1.001);
}

// A Bluetooth mouse at 11.25 ms: its rate is named as measured, in the JSON and on the terminal,
// and the histogram spans twice its own interval.
TEST(FiguresNominal, ARateOfNoStandardIsNamedAsMeasured) {
  TimingTracker tracker;
  std::vector<DeviceFigures> out;
  std::vector<int64_t> t;
  for (int i = 0; i < 80; ++i) t.push_back(3'000'000'000 + i * 11'250'000LL);
  tracker.add_reports("bt", t, out);
  tracker.flush(out);
  ASSERT_EQ(out.size(), 1u);
  std::string line;
  append_figures_json(line, out[0]);
  const auto doc = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(doc["nominal_hz"], 89);
  EXPECT_EQ(doc["nominal_us"], 11250.0);
  EXPECT_EQ(doc["nominal_standard"], false);
  EXPECT_EQ(doc["late"], 0);
  EXPECT_EQ(doc["early"], 0);
  EXPECT_EQ(doc["histogram"]["upper_us"], 22500.0);
  EXPECT_EQ(doc["histogram"]["bins"][8], 79);
  const std::vector<std::string> lines = format_figures_text(out[0]);
  EXPECT_EQ(lines.at(1), "  nominal 88.9 Hz, non-standard  reports 80  intervals 79  idle gaps 0");

  // Before any interval: no rate is named, and none is called standard.
  DeviceFigures empty;
  empty.device = "m";
  line.clear();
  append_figures_json(line, empty);
  const auto none = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(none["nominal_hz"], 0);
  EXPECT_EQ(none["nominal_standard"], false);
  EXPECT_EQ(format_figures_text(empty).at(1),
            "  too few reports to name a rate  reports 0  intervals 0  idle gaps 0");
}

TEST(FiguresText, HistogramBarIsLogarithmic) {
  struct {
    const char *name;
    std::vector<double> bins;
    std::string bar;
  } cases[] = {
      {"empty bins are blank", {0, 0, 0}, "   "},
      {"one late report still shows beside a thousand", {1000, 0, 1}, "█ ▁"},
      {"levels rise with the logarithm", {1, 3, 30, 1000}, "▁▂▄█"},
      {"fractions below one half are blank", {0.4, 2}, " █"},
  };
  for (const auto &c : cases) {
    CoarseHistogram h;
    h.bins = c.bins;
    EXPECT_EQ(histogram_bar(h), c.bar) << c.name;
  }
  const std::vector<std::string> lines = format_figures_text(steady_window_with_one_late());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "/dev/input/event5  second 0");
  EXPECT_NE(lines[3].find("late 1 (0.20 %)  skipped polls 0 (0.00 %)  early 0 (0.00 %)"),
            std::string::npos)
      << lines[3];
}

// The "rate steady" line: skipped polls never fault, a late share does only well beyond what
// healthy mice show, and no rate named is no verdict.
TEST(RateCheck, OutcomeFromTheWholeRun) {
  using diagnostics::CheckOutcome;
  const auto summary = [](uint32_t hz, uint64_t intervals, uint64_t late, uint64_t skipped) {
    IntervalSummary s;
    s.reports = intervals + 1;
    s.intervals = intervals;
    s.nominal_hz = hz;
    s.nominal_standard = hz == 500;
    s.nominal_us = hz ? 1e6 / hz : 0;
    s.late = late;
    s.skipped = skipped;
    s.late_pct = intervals ? 100.0 * late / intervals : 0;
    s.skipped_pct = intervals ? 100.0 * skipped / intervals : 0;
    return s;
  };
  struct Case {
    const char *name;
    IntervalSummary s;
    CheckOutcome outcome;
    const char *reason;  // a part of the English reason
  };
  const Case cases[] = {
      {"moved slowly: many skipped polls", summary(500, 1000, 5, 400), CheckOutcome::Pass,
       "500 Hz, 0.5 % late; 400 skipped polls"},
      {"non-standard Bluetooth", summary(89, 335, 0, 22), CheckOutcome::Pass, "(non-standard)"},
      {"a few late in a short run", summary(500, 60, 12, 0), CheckOutcome::Pass, "20 % late"},
      {"a quarter late", summary(500, 1000, 250, 10), CheckOutcome::Fault, "25 % of the intervals"},
      {"too few intervals", summary(0, 12, 0, 0), CheckOutcome::NotRun, "too few reports"},
      {"no reports", IntervalSummary{}, CheckOutcome::NotRun, "no report times"},
  };
  for (const Case &c : cases) {
    const diagnostics::CheckLine line = rate_check(c.s);
    EXPECT_EQ(line.outcome, c.outcome) << c.name;
    EXPECT_NE(line.reason_en.find(c.reason), std::string::npos) << c.name << ": " << line.reason_en;
    EXPECT_FALSE(line.reason_zh.empty()) << c.name;
  }
}

// A node's path is any bytes: every output names the device in valid UTF-8, and the terminal's
// text with its control characters escaped, so that the JSON and the SVG parse and the
// terminal is not driven by a name.
TEST(FiguresDevice, NamedInValidTextEverywhere) {
  DeviceFigures f = steady_window_with_one_late();
  f.device = "/tmp/m\xFF\x1b[2J";
  std::string json;
  append_figures_json(json, f);
  EXPECT_EQ(nlohmann::json::parse(json)["device"], "/tmp/m\xEF\xBF\xBD\x1b[2J");
  EXPECT_EQ(format_figures_text(f).at(0), "/tmp/m\xEF\xBF\xBD\\u001b[2J  second 0");
  f.total = true;
  const std::string svg = render_svg_plot({PlotSeries{f, nullptr, nullptr}});
  EXPECT_NE(svg.find(">/tmp/m\xEF\xBF\xBD[2J<"), std::string::npos);
  EXPECT_EQ(svg.find("\xFF"), std::string::npos);
}

}  // namespace
}  // namespace qvn::report_timing
