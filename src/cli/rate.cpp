#include "cli/rate.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "cli/device_lines.h"
#include "cli/interrupt.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "diagnostics/check_line.h"
#include "platform/timing_feed.h"
#include "timing/figures_format.h"
#include "timing/rate_check.h"
#include "timing/svg_plot.h"

namespace qvn::cli {
namespace {

using namespace qvn::report_timing;

void print_figures(const std::vector<DeviceFigures> &figures, bool json) {
  for (const DeviceFigures &f : figures) {
    if (json) {
      std::string out;
      append_figures_json(out, f);
      print_line(out);
    } else {
      for (const std::string &l : format_figures_text(f)) print_line(l);
    }
  }
  if (!figures.empty()) std::fflush(stdout);
}

}  // namespace

int run_rate(const RateOptions &options) {
  // Opened first, so that a long run does not learn only at its end that the file is unwritable;
  // it takes the target's place only when the run has something to plot.
  std::unique_ptr<OutputFile> plot;
  if (options.plot_path) {
    auto created = OutputFile::create(*options.plot_path);
    if (!created) {
      std::fprintf(stderr, "quorvane-cli rate: %s\n", created.error().c_str());
      return 1;
    }
    plot = std::move(created.value());
  }
  auto queue = std::make_shared<TimestampQueue>();
  FeedOptions feed;
  feed.device = options.device;
  if (auto started = start_timing_feed(queue, feed); !started) {
    std::fprintf(stderr, "quorvane-cli rate: %s\n", started.error().c_str());
    return 1;
  }

  catch_interrupts();
  const bool recording = is_recording(options.device);
  Progress progress("rate", options.seconds, "reports", !recording);
  uint64_t reports = 0;
  // A live run waits for mice; whoever waits in vain hears why at once, and once.
  const bool told_why = !options.device && say_why_no_mouse("rate", "; waiting for a mouse");

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = options.seconds
                            ? start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*options.seconds))
                            : Clock::time_point::max();
  // A recording's times are its own; only live nodes share our clock.
  const bool live = !options.device.has_value();
  TimingTracker tracker(options.plot_path.has_value());
  std::vector<DeviceFigures> closed;
  bool any_reports = false;
  for (;;) {
    const bool finished = queue->finished();  // read before the last take
    std::vector<TimestampBatch> batches = queue->take();
    for (const TimestampBatch &b : batches) reports += b.t_ns.size();
    if (tracker.add_batches(batches, closed)) any_reports = true;
    const auto now = Clock::now();
    if (live) {
      const int64_t now_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
      tracker.advance_to(now_ns - kLateReadMarginNs, closed);
    }
    print_figures(closed, options.json);
    closed.clear();
    if (finished || interrupted() || now >= deadline) break;
    progress.update(reports);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  progress.finish();
  tracker.flush(closed);
  print_figures(closed, options.json);

  const std::vector<DeviceFigures> totals = tracker.totals();
  if (!options.json && !totals.empty()) {
    // The verdicts first, then the figures they come from.
    std::vector<diagnostics::CheckGroup> groups;
    groups.reserve(totals.size());
    for (const DeviceFigures &f : totals) groups.push_back({f.device, {rate_check(f.summary)}});
    print_line("");
    print_text(diagnostics::format_check_groups(groups));
    print_line("");
  }
  print_figures(totals, options.json);
  if (const uint64_t dropped = queue->dropped(); dropped > 0) {
    std::fprintf(stderr,
                 "quorvane-cli rate: %llu report times dropped: they came faster than the "
                 "figures were made\n",
                 static_cast<unsigned long long>(dropped));
  }
  if (!any_reports) {
    // The run could not do its job: one line says why, and what became of the picture.
    const std::string unwritten =
        plot ? "; nothing to plot, " + plot->path() + " not written" : std::string();
    if (recording) {
      say_recording_empty("rate", *options.device, "mouse input", unwritten);
    } else {
      std::fprintf(stderr, "quorvane-cli rate: no reports read%s%s\n",
                   told_why ? "" : " (did the mouse move?)", unwritten.c_str());
    }
    return 1;
  }

  if (plot) {
    std::vector<PlotSeries> series;
    const auto points = tracker.points();
    for (size_t i = 0; i < totals.size(); ++i) {
      series.push_back(
          PlotSeries{totals[i], points[i].second, tracker.total_stats(totals[i].device)});
    }
    auto written = plot->write(render_svg_plot(series));
    if (written) written = plot->commit();
    if (!written) {
      std::fprintf(stderr, "quorvane-cli rate: %s\n", written.error().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace qvn::cli
