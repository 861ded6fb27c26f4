// The Linux source of report timestamps: a mouse-node reader preferring evdev nodes, on a
// thread of its own.
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "bridge/linux/mouse_nodes.h"
#include "bridge/linux/report_timestamps.h"
#include "common/thread_name.h"
#include "report_timing/timing_feed.h"

namespace qvn::report_timing {

using bridge::linux_hid::MouseNodeReader;
using bridge::linux_hid::ReportTimestamps;
using bridge::linux_hid::SourceKind;

Result<void> start_timing_feed(std::shared_ptr<TimestampQueue> queue, const FeedOptions &options) {
  auto reader =
      std::make_unique<MouseNodeReader>(bridge::linux_hid::DeviceRoots{}, SourceKind::Evdev);
  auto timestamps = std::make_unique<ReportTimestamps>(*queue);
  reader->add_user(*timestamps);
  if (options.device) {
    // Opened on the caller's thread, so a failure comes back as an error with errno's text and no
    // thread is started.
    if (!reader->add_node(*options.device, bridge::linux_hid::kind_of_node(*options.device))) {
      return make_error("cannot open " + *options.device + ": " + std::strerror(errno));
    }
  }
  const bool fixed = options.device.has_value();
  try {
    // The closure takes the reader, the timestamps object and a share of the queue, because the
    // thread outlives this call. Moving the pointers leaves the objects where they are, so the
    // references passed above still hold.
    std::thread([reader = std::move(reader), timestamps = std::move(timestamps),
                 queue = std::move(queue), fixed] {
      name_this_thread("report-timing");
      // A named device skips run() and is polled until no source is open; only then is the queue
      // finished.
      if (!fixed) reader->run();
      while (reader->open_sources() > 0) reader->poll_once(100);
      queue->finish();
    }).detach();
  } catch (const std::system_error &e) {
    return make_error("failed to start the report timing thread: " + e.code().message());
  }
  return {};
}

}  // namespace qvn::report_timing
