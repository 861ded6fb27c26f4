#include "cli/sensor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/input.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/device_lines.h"
#include "cli/interrupt.h"
#include "cli/output_file.h"
#include "cli/page_file.h"
#include "cli/progress.h"
#include "diagnostics/sensor.h"
#include "hid_dpi/monitor.h"
#include "pages/sensor_page.h"
#include "platform/device_feed.h"

namespace qvn::cli {

using namespace qvn::diagnostics;

namespace {

constexpr const char *kProcedures =
    "quorvane-cli sensor: the tests, one per run for the clearest verdict (strokes of 10 cm\n"
    "or more; stop for over 100 ms between strokes, or lift the mouse):\n"
    "  angle snapping  lay a ruler a few degrees off the desk's edge; move slowly along it,\n"
    "                  out and back, a few times\n"
    "  acceleration    from a mark, throw the mouse out fast, then bring it back slowly to the\n"
    "                  mark (over 2 s or more); twice or more\n"
    "  skipping, caps  between two marks, go from one to the other and back, faster each time,\n"
    "                  up to as fast as you can\n"
    "  jitter          let the mouse lie still, untouched, for 10 s or more\n"
    "Ctrl-C ends the run.\n";

// Feed time within this of now is left alone: records stamped then may still be on their way
// from the reading thread, and a stroke ended too soon would be cut in two. A stroke shows
// this much after its rest has begun.
constexpr int64_t kInFlightNs = 500'000'000;
// A device whose clock lies further than this from ours (a node that kept the real-time clock)
// is not told our time.
constexpr int64_t kClockAgreementNs = 60'000'000'000;

// The clock that every feed's times are on, as for every command: steady_clock (on Linux
// CLOCK_MONOTONIC, as evdev stamps; on macOS the clock that goes on while the Mac sleeps, to which
// the HID manager's times are brought).
int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// " (0.731 m/s)" when the CPI is known.
std::string metres(const SensorResults &r, std::optional<double> cps) {
  const auto m = r.metres_per_s(cps);
  return m ? printf_string(" (%.3f m/s)", *m) : std::string();
}

std::string speed_text(const SensorResults &r, std::optional<double> cps) {
  if (!cps) return "too short to time";
  return printf_string("%.0f counts/s", *cps) + metres(r, cps);
}

std::string stroke_text(const SensorStroke &s, const SensorResults &context) {
  std::string line = printf_string(
      "stroke %llu: %.0f counts (dx %lld, dy %lld) at %.1f deg, path %.0f, %.2f s, peak %s",
      static_cast<unsigned long long>(s.number), s.distance_counts(), static_cast<long long>(s.dx),
      static_cast<long long>(s.dy), s.angle_degrees(), s.path_counts,
      static_cast<double>(s.end_ns - s.start_ns) / 1e9,
      speed_text(context, s.peak_counts_per_s).c_str());
  const SnapFigures &f = s.snap;
  switch (f.judgement) {
    case SnapFigures::Judgement::NotJudged:
      line += std::string("; snapping not judged: ") + f.reason;
      break;
    case SnapFigures::Judgement::Clean:
    case SnapFigures::Judgement::Snapping:
      line += printf_string("; longest run %llu along %c",
                            static_cast<unsigned long long>(f.longest_run), f.main_axis);
      if (f.predicted_run) {
        line += printf_string(", %.1f predicted (%.2fx)", *f.predicted_run, *f.run_ratio);
      }
      line += f.judgement == SnapFigures::Judgement::Clean ? ": clean"
                                                           : std::string(": snapping, ") + f.reason;
      break;
  }
  return line;
}

// The verdict lines first, one per test, then the run and the figures behind the verdicts.
std::vector<std::string> summary_text(const SensorResults &r, const std::string &mouse) {
  std::vector<std::string> lines;
  std::string checks = format_check_groups({{mouse, sensor_check_lines(r)}});
  for (size_t from = 0, to; (to = checks.find('\n', from)) != std::string::npos; from = to + 1) {
    lines.push_back(checks.substr(from, to - from));
  }
  lines.push_back(printf_string(
      "run: %.1f s, %llu reports, %llu strokes; x %llu counts (net %lld), y %llu (net %lld); "
      "path %.0f counts; peak %s",
      r.seconds(), static_cast<unsigned long long>(r.reports),
      static_cast<unsigned long long>(r.strokes), static_cast<unsigned long long>(r.x_counts),
      static_cast<long long>(r.dx), static_cast<unsigned long long>(r.y_counts),
      static_cast<long long>(r.dy), r.path_counts,
      r.strokes ? speed_text(r, r.peak_counts_per_s).c_str() : "none (no stroke)"));
  if (r.cpi) lines.back() += printf_string(" at %.0f CPI", *r.cpi);
  if (r.strokes > r.listed.size()) {
    lines.push_back(printf_string("the tests judge the first %zu strokes", r.listed.size()));
  }

  const auto &snap = r.snapping;
  if (snap.judged > 0) {
    lines.push_back(printf_string(
        "angle snapping: %llu straight strokes judged, %llu snapped; longest run %.2fx what the "
        "angle predicts",
        static_cast<unsigned long long>(snap.judged),
        static_cast<unsigned long long>(snap.snapping), snap.worst_ratio.value_or(0)));
  }
  const auto &acc = r.acceleration;
  if (acc.ratio) {
    lines.push_back(printf_string(
        "acceleration: fast stroke over slow way back %.3f (1.000 without; over %.0f %% off "
        "is a fault), %zu pair%s",
        *acc.ratio, SensorAnalysis::kAccelerationThreshold * 100, acc.pairs.size(),
        acc.pairs.size() == 1 ? "" : "s"));
    for (const AccelerationPair &p : acc.pairs) {
      lines.push_back(
          printf_string("  strokes %llu and %llu: %.0f / %.0f counts = %.3f; fast %s, "
                        "slow %s",
                        static_cast<unsigned long long>(p.fast_stroke),
                        static_cast<unsigned long long>(p.slow_stroke), p.fast_counts,
                        p.slow_counts, p.ratio(), speed_text(r, p.fast_peak_counts_per_s).c_str(),
                        speed_text(r, p.slow_peak_counts_per_s).c_str()));
    }
  }
  const auto &skip = r.skipping;
  if (skip.distance_counts) {
    std::string line = printf_string(
        "skipping: %llu of %llu strokes over %.0f counts fell short "
        "of 80 %%",
        static_cast<unsigned long long>(skip.fell), static_cast<unsigned long long>(skip.series),
        *skip.distance_counts);
    if (skip.holds_up_to_counts_per_s) {
      line += "; counts held up to " + speed_text(r, skip.holds_up_to_counts_per_s);
    }
    if (skip.fell_at_hand_counts_per_s) {
      line += "; fell with the hand at " + speed_text(r, skip.fell_at_hand_counts_per_s);
    }
    lines.push_back(line);
  }
  const auto &cap = r.cap;
  if (r.reports) {
    lines.push_back(printf_string(
        "cap: largest count %u in %llu reports: %.1f %% of all, %.1f %% of those of %u or more",
        cap.largest_count, static_cast<unsigned long long>(cap.reports_at_largest),
        cap.share_of_reports_pct, cap.share_of_fast_pct, (cap.largest_count + 1) / 2));
  }
  const auto &jit = r.jitter;
  lines.push_back(printf_string("jitter: %llu moves of a count and back in %.1f s at rest",
                                static_cast<unsigned long long>(jit.events), jit.rest_s) +
                  (jit.per_minute ? printf_string(", %.1f per minute", *jit.per_minute) : "") +
                  printf_string("; %llu in %.1f s lying still for 10 s or more",
                                static_cast<unsigned long long>(jit.still_events), jit.still_s));
  return lines;
}

// A pointing stick: its node's name says so (a recording's file name too), or on Linux the
// kernel marks the node so, or names the device so.
bool is_pointing_stick(const std::string &node) {
  if (names_pointing_stick(node)) return true;
#ifdef __linux__
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t props[(INPUT_PROP_CNT + 7) / 8] = {};
  char name[256] = {};
  const bool marked =
      ::ioctl(fd, EVIOCGPROP(sizeof props), props) >= 0 &&
      (props[INPUT_PROP_POINTING_STICK / 8] >> (INPUT_PROP_POINTING_STICK % 8) & 1) != 0;
  const bool named =
      ::ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0 && names_pointing_stick(name);
  ::close(fd);
  return marked || named;
#else
  return false;
#endif
}

bool is_live_node(const std::optional<std::string> &device) {
  if (!device) return true;
  struct stat info {};
  return ::stat(device->c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

int run_sensor(const SensorOptions &options) {
  // Opened first, so that an unwritable page is refused before the run, not after it.
  std::unique_ptr<OutputFile> page;
  if (options.out_path) {
    auto created = OutputFile::create(*options.out_path);
    if (!created) {
      std::fprintf(stderr, "quorvane-cli sensor: %s\n", created.error().c_str());
      return 1;
    }
    page = std::move(created.value());
  }
  auto source = open_device_records(options.device);
  if (!source) {
    std::fprintf(stderr, "quorvane-cli sensor: %s\n", source.error().c_str());
    return 1;
  }
  DeviceRecords &records = *source.value();
  if (records.opened() == 0) {
    say_why_no_mouse("sensor");
    std::fprintf(stderr, "quorvane-cli sensor: %s\n", kNoDeviceRecordsHint);
    return 1;
  }
  // The DPI a vendor port reports turns counts into metres when no CPI is given.
  std::shared_ptr<DpiState> dpi;
  if (!options.cpi && !options.device) {
    dpi = std::make_shared<DpiState>();
    if (!start_dpi_monitor(dpi)) dpi.reset();
  }
  catch_interrupts();
  // The procedures are for a hand on the mouse; a recording is read to its end at once.
  const bool recording = is_recording(options.device);
  if (!recording) std::fputs(kProcedures, stderr);
  Progress progress("sensor", options.seconds, "reports", !recording);
  uint64_t reports = 0;

  SensorAnalysis analysis;
  analysis.set_cpi(options.cpi);
  // A live node stamps its reports on our monotonic clock: the analysis is told the time, so
  // that a stroke shows soon after its rest begins and the time at rest counts in full, from
  // the start. A recording keeps its own times, and so does a node whose first report lies far
  // from our clock (one that kept the real-time clock).
  bool tell_time = is_live_node(options.device);
  bool told_start = false;
  const int64_t start_ns = monotonic_ns();
  const auto deadline =
      options.seconds ? start_ns + static_cast<int64_t>(*options.seconds * 1e9) : INT64_MAX;

  std::optional<uint32_t> mouse = options.device ? std::optional<uint32_t>(1) : std::nullopt;
  std::vector<DeviceRecord> batch;
  std::vector<uint32_t> lost;
  uint32_t announced = 0;
  size_t shown = 0;
  bool left = false, told_kind = false;
  const auto show_strokes = [&] {
    const SensorResults context = [&] {
      SensorResults c;
      c.cpi = options.cpi;
      if (!c.cpi && dpi) {
        if (const auto d = dpi->read().dpi) c.cpi = *d;
      }
      return c;
    }();
    analysis.set_cpi(context.cpi);
    for (; shown < analysis.strokes().size(); ++shown) {
      const SensorStroke &s = analysis.strokes()[shown];
      if (options.json) {
        std::string out;
        append_stroke_json(out, s, analysis.first_ns(), context.cpi);
        print_line(out);
      } else {
        print_line(stroke_text(s, context));
      }
    }
  };
  for (;;) {
    const bool finished = records.finished();  // read before the last take
    const int64_t now = monotonic_ns();
    const bool last = finished || interrupted() || now >= deadline;
    records.take(batch, lost);
    say_new_devices(records, "sensor", announced);
    for (const DeviceRecord &r : batch) {
      if (r.event.kind != DeviceEventKind::Motion) continue;
      if (r.event.dx == 0 && r.event.dy == 0) continue;
      if (!mouse) {
        mouse = r.device;
        if (!options.device) {
          clear_progress_line();
          std::fprintf(stderr, "quorvane-cli sensor: measuring %s, the first mouse that moved\n",
                       records.name(r.device).c_str());
        }
      }
      if (r.device != *mouse) continue;
      ++reports;
      if (!told_kind) {
        // A pointing stick is not an optical sensor: it is not told that it snaps.
        analysis.set_mouse_sensor(!is_pointing_stick(records.name(r.device)));
        told_kind = true;
      }
      const auto t = static_cast<int64_t>(r.event.timestamp);
      if (tell_time && !told_start) {
        tell_time = t < now + kClockAgreementNs && t > now - kClockAgreementNs;
        if (tell_time) analysis.time_passed(start_ns);
        told_start = true;
      }
      analysis.report(t, r.event.dx, r.event.dy);
    }
    batch.clear();
    for (uint32_t device : lost) left = left || (mouse && device == *mouse);
    lost.clear();
    if (tell_time && (told_start || last)) {
      if (!told_start) analysis.time_passed(start_ns);  // nothing moved: the whole run rested
      told_start = true;
      analysis.time_passed(last ? now : now - kInFlightNs);
    }
    show_strokes();
    if (last || left) break;
    progress.update(reports);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  progress.finish();
  // A recording's node closes at its end; only a live mouse leaves.
  if (left && is_live_node(options.device)) {
    std::fputs("quorvane-cli sensor: the mouse left; the run ends here\n", stderr);
  }
  analysis.finish();
  show_strokes();
  if (dpi) dpi->stop.store(true);

  const SensorResults results = analysis.results();
  const std::string name = mouse ? records.name(*mouse) : options.device.value_or(std::string("-"));
  if (options.json) {
    std::string out;
    append_sensor_json(out, results, false);
    print_line(out);
  } else {
    for (const std::string &line : summary_text(results, name)) print_line(line);
  }
  if (page) {
    const report_html::SensorPage built = report_html::build_sensor_page(
        results, analysis.samples(), name, page_language(options.language), utc_now());
    auto written = page->write(built.html);
    if (written) written = page->commit();
    if (!written) {
      std::fprintf(stderr, "quorvane-cli sensor: %s\n", written.error().c_str());
      return 1;
    }
    std::fprintf(stderr, "quorvane-cli sensor: wrote %s\n", page->path().c_str());
  }
  // A mouse that lay still sends nothing, and yet its jitter can be judged; a run that read
  // nothing and judged nothing could not do its job.
  const std::vector<CheckLine> checks = sensor_check_lines(results);
  const bool judged = std::any_of(checks.begin(), checks.end(), [](const CheckLine &c) {
    return c.outcome != CheckOutcome::NotRun;
  });
  if (reports == 0 && !judged) {
    if (recording) {
      say_recording_empty("sensor", *options.device, "motion");
    } else {
      std::fputs("quorvane-cli sensor: no motion read and no test judged (did the mouse move?)\n",
                 stderr);
    }
    return 1;
  }
  return 0;
}

}  // namespace qvn::cli
