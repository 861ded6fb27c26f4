#include "cli/report.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "cli/device_lines.h"
#include "cli/interrupt.h"
#include "cli/output_file.h"
#include "cli/page_file.h"
#include "cli/progress.h"
#include "pages/report.h"
#include "platform/device_feed.h"
#include "platform/timing_feed.h"

namespace qvn::cli {
using namespace qvn::report_html;

int run_report(const ReportOptions &options) {
  // Opened first, so that an unwritable target is refused before the recording, not after it;
  // the page takes the target's place only once it is written whole.
  auto created = OutputFile::create(options.out_path);
  if (!created) {
    std::fprintf(stderr, "quorvane-cli report: %s\n", created.error().c_str());
    return 1;
  }
  std::unique_ptr<OutputFile> out = std::move(created.value());
  const Language language = page_language(options.language);

  auto queue = std::make_shared<report_timing::TimestampQueue>();
  report_timing::FeedOptions feed;
  feed.device = options.device;
  if (auto started = report_timing::start_timing_feed(queue, feed); !started) {
    std::fprintf(stderr, "quorvane-cli report: %s\n", started.error().c_str());
    return 1;
  }
  // Without device-level input the report still has every mouse's report timing.
  std::unique_ptr<diagnostics::DeviceRecords> records;
  if (auto opened = diagnostics::open_device_records(options.device); opened) {
    records = std::move(opened.value());
  } else {
    std::fprintf(stderr, "quorvane-cli report: buttons, wheels and motion not recorded: %s\n",
                 opened.error().c_str());
  }
  catch_interrupts();
  // A live run waits for mice; whoever waits in vain hears why at once, and once.
  const bool told_why = !options.device && say_why_no_mouse("report", "; waiting for a mouse");

  ReportSettings settings;
  settings.seconds = options.seconds.value_or(0);  // the run's own length replaces it at the end
  settings.threshold_ms = options.threshold_ms;
  settings.distance_in = options.distance_in;
  settings.distance_text = options.distance_text;
  RunRecorder run(settings);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = options.seconds
                            ? start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*options.seconds))
                            : Clock::time_point::max();
  const bool recording = is_recording(options.device);
  Progress progress("report", options.seconds, "reports", !recording);
  uint64_t reports = 0, events = 0;
  std::vector<diagnostics::DeviceRecord> batch;
  std::vector<uint32_t> lost;
  uint32_t announced = 0;
  bool read_to_end = false;
  for (;;) {
    const bool last = interrupted() || Clock::now() >= deadline;
    // A recording ends the run when both feeds have read it to its end.
    const bool ended =
        options.device && queue->finished() && (records == nullptr || records->finished());
    for (const report_timing::TimestampBatch &b : queue->take()) {
      if (b.gone) {
        run.timing_gone(b.device);
      } else {
        run.add_reports(b.device, b.t_ns);
        reports += b.t_ns.size();
      }
    }
    if (records) {
      records->take(batch, lost);
      events += batch.size();
      for (uint32_t known = announced; known < records->opened(); ++known) {
        run.opened(records->name(known + 1));
      }
      say_new_devices(*records, "report", announced);
      for (const diagnostics::DeviceRecord &r : batch)
        run.add_record(records->name(r.device), r.event);
      for (uint32_t device : lost) run.device_lost(records->name(device));
      batch.clear();
      lost.clear();
    }
    read_to_end = ended;
    if (last || ended) break;
    progress.update(reports);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  progress.finish();
  // A recording read to its end lasted its own span, not the moment it took to read.
  run.finish(read_to_end ? run.span_seconds()
                         : std::chrono::duration<double>(Clock::now() - start).count());

  const Report report = build_report(run, language, utc_now());
  if (options.json) {
    std::fwrite(report.json.data(), 1, report.json.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  } else {
    print_text(diagnostics::format_check_groups(report.checks));
  }
  if (const uint64_t dropped = queue->dropped(); dropped > 0) {
    std::fprintf(stderr,
                 "quorvane-cli report: %llu report times dropped: they came faster than they "
                 "were taken\n",
                 static_cast<unsigned long long>(dropped));
  }
  auto written = out->write(report.html);
  if (written) written = out->commit();
  if (!written) {
    std::fprintf(stderr, "quorvane-cli report: %s\n", written.error().c_str());
    return 1;
  }
  if (run.mice() > 0 && reports == 0 && events == 0) {
    // The page shows the mice that were opened, with nothing in them.
    if (recording) {
      say_recording_empty("report", *options.device, "mouse input", "; wrote " + out->path());
    } else {
      std::fprintf(stderr,
                   "quorvane-cli report: nothing read from the mice during the run (did the mouse "
                   "move?); wrote %s\n",
                   out->path().c_str());
    }
    return 1;
  }
  if (run.mice() == 0) {
    std::fprintf(stderr,
                 "quorvane-cli report: no mouse could be read during the run; %s says so%s\n",
                 out->path().c_str(), told_why ? "" : " (did the mouse move?)");
    return 1;
  }
  std::fprintf(stderr, "quorvane-cli report: wrote %s\n", out->path().c_str());
  return 0;
}

}  // namespace qvn::cli
