/*
 * Starts a detached thread that moves report times from mouse nodes into the shared queue. A named
 * device is opened before the thread starts, so a failure to open it reaches the caller; once it
 * closes, the queue is finished and the thread ends. Without a name the loop runs on, rescanning
 * for mice.
 */
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "bridge/linux/timing/timestamp_reader.h"
#include "common/thread_name.h"
#include "report_timing/timing_feed.h"

namespace qvn::report_timing {

Result<void> start_timing_feed(std::shared_ptr<TimestampQueue> queue, const FeedOptions &options) {
  auto reader = std::make_unique<TimestampReader>(DeviceRoots{});
  if (options.device) {
    if (!reader->add_node(*options.device, kind_of_node(*options.device))) {
      return make_error("cannot open " + *options.device + ": " + std::strerror(errno));
    }
  }
  const bool fixed = options.device.has_value();
  try {
    std::thread([reader = std::move(reader), queue = std::move(queue), fixed] {
      name_this_thread("report-timing");
      using Clock = std::chrono::steady_clock;
      // Mice that arrive, or whose nodes become readable later, are found by a rescan every
      // two seconds and after a node is lost.
      constexpr auto kRescanEvery = std::chrono::seconds(2);
      if (!fixed) reader->rescan(*queue);
      auto last_rescan = Clock::now();
      for (;;) {
        // Counted before the poll because poll_once closes nodes that have ended: a drop from 2 to
        // 1 brings a rescan at once instead of after up to two seconds.
        const size_t before = reader->open_sources();
        reader->poll_once(100, *queue);
        if (fixed) {
          if (reader->open_sources() == 0) {
            queue->finish();
            return;
          }
          continue;
        }
        if (reader->open_sources() < before || Clock::now() - last_rescan >= kRescanEvery) {
          reader->rescan(*queue);
          last_rescan = Clock::now();
        }
      }
    }).detach();
  } catch (const std::system_error &e) {
    return make_error("failed to start the report timing thread: " + e.code().message());
  }
  return {};
}

}  // namespace qvn::report_timing
