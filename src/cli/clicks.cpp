/*
 * Reads button and wheel records from mice, or from one node or recording, and turns them into
 * bounce and reversal figures per mouse. run_clicks takes the records in batches and feeds each
 * one to the DeviceDiagnostics of its device; in text mode a bounce is printed as soon as the
 * count rises. An interrupt, the deadline or the end of a recording ends the loop, and then come
 * verdicts and figures as text, or one JSON line per mouse. Event times count from the first
 * record of the run, whichever mouse sent it.
 */
#include "cli/clicks.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "cli/device_lines.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "diagnostics/click_checks.h"
#include "diagnostics/figures_json.h"

namespace qvn::cli {

using namespace qvn::diagnostics;

namespace {

// Index 0 holds button 1, so a lookup uses b - 1 once b is known to lie from 1 to kButtons. Five
// names are listed: a larger kButtons would leave null pointers at the end, which %s must not be
// given.
const char *const kButtonNames[kButtons] = {button_name(1), button_name(2), button_name(3),
                                            button_name(4), button_name(5)};

double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }
// The subtraction is done on integers, before the conversion to double, because a large clock
// value in nanoseconds can exceed the 53 bits a double holds exactly. With an origin of
// 5000000000, a time of 5250000000 gives 0.25.
double seconds_since(int64_t ns, int64_t origin_ns) {
  return static_cast<double>(ns - origin_ns) / 1e9;
}

}  // namespace

std::vector<std::string> format_clicks_text(const std::string &device, const DeviceDiagnostics &d,
                                            int64_t origin_ns) {
  std::vector<std::string> lines{device};
  for (uint32_t b = 1; b <= kButtons; ++b) {
    const ButtonFigures &f = d.button_figures(b);
    if (f.presses == 0 && f.releases == 0) continue;
    std::string line = printf_string(
        "  %-7s presses %llu  releases %llu  bounces %llu", kButtonNames[b - 1],
        static_cast<unsigned long long>(f.presses), static_cast<unsigned long long>(f.releases),
        static_cast<unsigned long long>(f.bounce_count));
    if (f.shortest_bounce_ns)
      line += printf_string(" (shortest %.3f ms)", ms(*f.shortest_bounce_ns));
    if (f.shortest_press_gap_ns) {
      line += printf_string("  shortest press-to-press %.3f ms", ms(*f.shortest_press_gap_ns));
    }
    lines.push_back(line);
    for (const Bounce &bounce : f.bounces) {
      lines.push_back(printf_string("          bounce at %.6f s: pressed %.3f ms after the release",
                                    seconds_since(bounce.press_ns, origin_ns),
                                    ms(bounce.gap_ns())));
    }
  }
  for (size_t a = 0; a < 2; ++a) {
    const AxisFigures &f = d.axis_figures(static_cast<Axis>(a));
    const AxisNames &n = axis_names(static_cast<Axis>(a));
    if (f.positive_steps == 0 && f.negative_steps == 0) continue;
    lines.push_back(printf_string("  %-7s %s %llu  %s %llu  reversals %llu", n.axis, n.positive,
                                  static_cast<unsigned long long>(f.positive_steps), n.negative,
                                  static_cast<unsigned long long>(f.negative_steps),
                                  static_cast<unsigned long long>(f.reversal_count)));
    for (const Reversal &r : f.reversals) {
      // The direction belongs to the single stray step; the run around it went the other way,
      // hence the two names swapped between the arguments.
      const bool positive = r.direction > 0;
      lines.push_back(printf_string("          reversal at %.6f s: one step %s inside a run %s",
                                    seconds_since(r.time_ns, origin_ns),
                                    positive ? n.positive : n.negative,
                                    positive ? n.negative : n.positive));
    }
  }
  // Only the device name is in the list, as with a mouse that sent nothing but motion.
  if (lines.size() == 1) lines.emplace_back("  no presses and no wheel steps");
  return lines;
}

std::string format_clicks_json(const std::string &device, const DeviceDiagnostics &d,
                               double threshold_ms, int64_t origin_ns) {
  std::string out;
  append_clicks_json(out, device, d, threshold_ms, origin_ns);
  return out;
}

int run_clicks(const ClicksOptions &options) {
  auto source = open_device_records(options.device);
  if (!source) {
    std::fprintf(stderr, "quorvane-cli clicks: %s\n", source.error().c_str());
    return 1;
  }
  DeviceRecords &records = *source.value();
  if (records.opened() == 0 && !say_why_no_mouse("clicks", "; waiting for a mouse")) {
    std::fputs("quorvane-cli clicks: no mouse can be read yet; waiting for one\n", stderr);
  }
  catch_interrupts();
  const bool recording = is_recording(options.device);
  Progress progress("clicks", options.seconds, "events", !recording);
  uint64_t events = 0;

  DeviceDiagnostics::Settings settings;
  // Milliseconds to whole nanoseconds: 2.5 becomes 2500000, and a fraction of a nanosecond is
  // dropped.
  settings.chatter_threshold_ns = static_cast<int64_t>(options.threshold_ms * 1e6);
  std::map<uint32_t, DeviceDiagnostics> devices;
  std::optional<int64_t> origin;
  using Clock = std::chrono::steady_clock;
  const auto deadline = options.seconds
                            ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(*options.seconds))
                            : Clock::time_point::max();
  std::vector<DeviceRecord> batch;
  std::vector<uint32_t> lost;
  uint32_t announced = 0;
  for (;;) {
    // A recording ends the run once it is read to its end.
    const bool last = interrupted() || Clock::now() >= deadline ||
                      (options.device.has_value() && records.finished());
    // The end was decided above, before this call, so the last pass still takes and counts what is
    // waiting before the loop is left.
    records.take(batch, lost);
    say_new_devices(records, "clicks", announced);
    events += batch.size();
    for (const DeviceRecord &r : batch) {
      const auto t = static_cast<int64_t>(r.event.timestamp);
      if (!origin) origin = t;
      // A mouse gets its entry with its first record of any kind, motion included. An entry
      // therefore means that something was read, and the exit status at the end rests on that.
      auto [it, added] = devices.try_emplace(r.device, settings);
      DeviceDiagnostics &d = it->second;
      switch (r.event.kind) {
        case DeviceEventKind::Button: {
          const uint32_t b = r.event.button;
          // The lookups of figures and names are guarded because they cover buttons 1 to kButtons;
          // d.button is still given any other number.
          const bool known = b >= 1 && b <= kButtons;
          // Read before d.button, so that a rise in the count shows that this very record was a
          // bounce.
          const uint64_t before = known ? d.button_figures(b).bounce_count : 0;
          d.button(b, r.event.value != 0, t);
          if (known && !options.json && d.button_figures(b).bounce_count != before) {
            const ButtonFigures &f = d.button_figures(b);
            // The list stops growing on a switch that bounces for days; the gap is then the
            // shortest.
            const int64_t gap = f.bounces.size() == f.bounce_count ? f.bounces.back().gap_ns()
                                                                   : *f.shortest_bounce_ns;
            print_line(printf_string("%s: %s bounced, pressed %.3f ms after its release",
                                     records.name(r.device).c_str(), kButtonNames[b - 1], ms(gap)));
            // Flushed at once so that a bounce shows as it happens even when the output goes to a
            // pipe or file, where stdout is normally buffered in blocks.
            std::fflush(stdout);
          }
          break;
        }
        case DeviceEventKind::Wheel: d.wheel(Axis::Vertical, r.event.value, t); break;
        case DeviceEventKind::SideWheel: d.wheel(Axis::Horizontal, r.event.value, t); break;
        case DeviceEventKind::Motion: break;
      }
    }
    batch.clear();
    lost.clear();
    if (last) break;
    progress.update(events);
    // New records are looked for about twenty times a second, so a bounce, an interrupt or the
    // deadline can be noticed some 50 ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  progress.finish();

  if (records.opened() == 0) {
    std::fprintf(stderr, "quorvane-cli clicks: %s\n", kNoDeviceRecordsHint);
    return 1;
  }
  if (!options.json && !devices.empty()) {
    // The verdicts first, then the figures they come from.
    std::vector<CheckGroup> groups;
    groups.reserve(devices.size());
    for (const auto &[id, d] : devices) {
      groups.push_back(
          {records.name(id), {switches_check(d, options.threshold_ms), wheel_check(d)}});
    }
    print_text(format_check_groups(groups));
    print_line("");
  }
  bool first = true;
  for (const auto &[id, d] : devices) {
    if (options.json) {
      print_line(format_clicks_json(records.name(id), d, options.threshold_ms, origin.value_or(0)));
      continue;
    }
    if (!first) print_line("");
    first = false;
    for (const std::string &l : format_clicks_text(records.name(id), d, origin.value_or(0))) {
      print_line(l);
    }
  }
  if (devices.empty()) {
    if (recording) {
      say_recording_empty("clicks", *options.device);
    } else {
      std::fprintf(
          stderr,
          "quorvane-cli clicks: nothing read from %u mouse node%s (was a button pressed or "
          "the wheel turned?)\n",
          records.opened(), records.opened() == 1 ? "" : "s");
    }
    return 1;
  }
  return 0;
}

}  // namespace qvn::cli
