#include "cli/cpi.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "cli/device_lines.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/figures_json.h"
#include "hid_dpi/monitor.h"

namespace qvn::cli {

using namespace qvn::diagnostics;

namespace {

// What to do for the next stroke, for a hand on the mouse: none for a recording.
void prompt(const CpiOptions &o, bool recording, int stroke) {
  if (o.json || recording) return;
  clear_progress_line();
  std::fprintf(stderr,
               "stroke %d of %d: hold the left button, move the mouse %s along a ruler, release\n",
               stroke, o.repeat, o.distance_text.c_str());
}

// Prints one ended stroke; answers whether it was measured.
bool report_stroke(const CpiOptions &o, const StrokeMeter::Result &r, int number) {
  const CpiStroke &s = r.stroke;
  const bool measured = r.verdict == StrokeMeter::Verdict::Measured;
  if (o.json) {
    std::string line;
    {
      JsonWriter w(line);
      w.lit("{\"stroke\":");
      if (measured) {
        w.i64(number);
      } else {
        w.null();
      }
      write_stroke_members(w, r, true);
      w.lit("}");
    }
    print_line(line);
    return measured;
  }
  switch (r.verdict) {
    case StrokeMeter::Verdict::Measured:
      print_line(printf_string("stroke %d: %.0f counts (dx %lld, dy %lld) at %.1f deg: %.1f CPI",
                               number, s.counts(), static_cast<long long>(s.sum_dx),
                               static_cast<long long>(s.sum_dy), s.angle_degrees(), r.cpi));
      break;
    case StrokeMeter::Verdict::TooShort:
      print_line(
          printf_string("stroke refused: %.0f counts, fewer than %.0f: hold the left "
                        "button for the whole %s and move the mouse itself",
                        s.counts(), StrokeMeter::kMinCounts, o.distance_text.c_str()));
      break;
    case StrokeMeter::Verdict::DeviceChanged:
      print_line("stroke refused: another mouse took part, or the mouse left, during the stroke");
      break;
  }
  return measured;
}

}  // namespace

int run_cpi(const CpiOptions &options) {
  auto source = open_device_records(options.device);
  if (!source) {
    std::fprintf(stderr, "quorvane-cli cpi: %s\n", source.error().c_str());
    return 1;
  }
  DeviceRecords &records = *source.value();
  if (records.opened() == 0) {
    say_why_no_mouse("cpi");
    std::fprintf(stderr, "quorvane-cli cpi: %s\n", kNoDeviceRecordsHint);
    return 1;
  }
  // The DPI that a vendor port reports, to compare with; without one the comparison is left out.
  auto dpi = std::make_shared<DpiState>();
  if (!options.device && !start_dpi_monitor(dpi)) dpi.reset();
  catch_interrupts();
  const bool recording = is_recording(options.device);
  Progress progress("cpi", std::nullopt, printf_string("of %d strokes measured", options.repeat),
                    !recording);
  uint64_t events = 0;

  StrokeMeter meter(options.inches);
  std::vector<DeviceRecord> batch;
  std::vector<uint32_t> lost;
  size_t seen = 0;
  int measured = 0;
  prompt(options, recording, 1);
  uint32_t announced = 0;
  while (measured < options.repeat && !interrupted()) {
    const bool finished = records.finished();  // read before the last take
    records.take(batch, lost);
    say_new_devices(records, "cpi", announced);
    events += batch.size();
    // A recording's node closes at its end; only a live mouse leaves. A stroke under way then
    // is one the recording ended in, said as such below, not a mouse that left.
    if (finished) lost.clear();
    measure_strokes(meter, batch, lost);
    batch.clear();
    lost.clear();
    for (; seen < meter.results().size() && measured < options.repeat; ++seen) {
      if (report_stroke(options, meter.results()[seen], measured + 1)) {
        ++measured;
        if (measured < options.repeat) prompt(options, recording, measured + 1);
      } else {
        prompt(options, recording, measured + 1);
      }
    }
    if (finished) break;
    progress.update(static_cast<uint64_t>(measured));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  progress.finish();

  std::optional<double> reported;
  if (dpi) {
    if (const auto d = dpi->read().dpi) reported = *d;
    dpi->stop.store(true);
  }
  const std::vector<StrokeMeter::Result> taken(meter.results().begin(),
                                               meter.results().begin() + static_cast<long>(seen));
  const CpiSummary s = summarise(taken, reported);
  // A recording that ends, or a run stopped, mid-stroke: that stroke is not measured, and the
  // user is told so rather than left to wonder where it went.
  const bool held_at_end = meter.holding() && measured < options.repeat;
  const CheckLine check = cpi_check_line(s, held_at_end);
  if (options.json) {
    std::string line;
    append_cpi_json(line, options.inches, s, reported, held_at_end, check);
    print_line(line);
  } else {
    std::string lines = format_check_groups({{options.device.value_or(""), {check}}});
    lines.pop_back();
    print_line(lines);
    if (held_at_end) {
      print_line("the run ended with the left button held: that stroke was not measured");
    }
  }
  if (!options.json && s.strokes > 0) {
    print_line(printf_string(
        "mean %.1f CPI, spread %.1f CPI over %zu stroke%s of %s, angle %.1f deg", s.mean, s.spread,
        s.strokes, s.strokes == 1 ? "" : "s", options.distance_text.c_str(), s.mean_angle_degrees));
    if (s.deviation_percent) {
      print_line(printf_string("the mouse reports %.0f DPI: measured %+.1f %%", *reported,
                               *s.deviation_percent));
    }
  }
  if (s.strokes == 0) {
    if (recording && events == 0) {
      say_recording_empty("cpi", *options.device);
    } else {
      std::fputs("quorvane-cli cpi: no stroke measured\n", stderr);
    }
    return 1;
  }
  return 0;
}

}  // namespace qvn::cli
