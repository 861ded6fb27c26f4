// The Linux bridge's motion positions against a real X server (run under Xvfb by
// bridge_positions_e2e.sh): the bridge runs on a thread of this program and records what it
// hands on, while the main thread moves the pointer through XTEST on a connection of its own
// and asks the server, after each move, where the pointer then is. A motion record's position
// must be where the pointer was after its own move or later, never before it: one answer of the
// server may serve several events only when it came after all of them.
//   bridge_positions   prints one line per case and exits 1 if any failed
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture.h"
#include "platform/native_event.h"

namespace {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point &) const = default;
};

struct Recorder {
  std::mutex mutex;
  std::vector<Point> motions;
  // How long each record holds the bridge up: long enough for a burst to pile up behind it.
  std::chrono::microseconds delay{0};
};

void record(void *context, const NativeMouseEvent *event) {
  auto &r = *static_cast<Recorder *>(context);
  if (event->kind != static_cast<uint32_t>(qvn::NativeEventKind::Motion)) return;
  std::chrono::microseconds delay;
  {
    std::lock_guard lock(r.mutex);
    r.motions.push_back({static_cast<int>(event->x), static_cast<int>(event->y)});
    delay = r.delay;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

size_t recorded(Recorder &r) {
  std::lock_guard lock(r.mutex);
  return r.motions.size();
}

bool wait_for_records(Recorder &r, size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recorded(r) < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Point pointer(Display *d) {
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

// A path of small relative moves (no pointer acceleration at these lengths), every one of which
// changes the position: a zigzag going right and down.
std::vector<Point> path_steps(size_t count) {
  std::vector<Point> steps;
  for (size_t i = 0; i < count; ++i) {
    steps.push_back({static_cast<int>(1 + i % 3), i % 4 == 3 ? -1 : 1});
  }
  return steps;
}

// Sends the moves of `steps`, asking after each where the pointer is; with `paced`, waits for
// each move's record before the next. Returns the position after each move.
std::vector<Point> move(Display *d, Recorder &r, const std::vector<Point> &steps, bool paced) {
  std::vector<Point> after;
  for (const Point &s : steps) {
    const size_t before = recorded(r);
    XTestFakeRelativeMotionEvent(d, s.x, s.y, CurrentTime);
    after.push_back(pointer(d));  // a round trip: the server has handled the move
    if (paced) wait_for_records(r, before + 1);
  }
  return after;
}

// Checks that the records from `first` on, one per move, each sit at the position after its
// own move or a later one, in order, and that the last is the final position.
bool check(const char *name, Recorder &r, size_t first, const std::vector<Point> &after,
           bool exact) {
  if (!wait_for_records(r, first + after.size())) {
    std::printf("FAIL %s: %zu motion records for %zu moves\n", name, recorded(r) - first,
                after.size());
    return false;
  }
  std::lock_guard lock(r.mutex);
  if (r.motions.size() != first + after.size()) {
    std::printf("FAIL %s: %zu motion records for %zu moves\n", name, r.motions.size() - first,
                after.size());
    return false;
  }
  size_t reached = 0;  // the earliest move whose position the next record may take
  size_t shared = 0;   // records that took a later move's position
  for (size_t k = 0; k < after.size(); ++k) {
    const Point got = r.motions[first + k];
    size_t j = std::max(reached, k);
    while (j < after.size() && !(after[j] == got)) ++j;
    if (j == after.size() || (exact && j != k)) {
      std::printf("FAIL %s: move %zu recorded at %d,%d; the pointer was at %d,%d after it\n", name,
                  k, got.x, got.y, after[k].x, after[k].y);
      return false;
    }
    if (j != k) ++shared;
    reached = j;
  }
  if (!(r.motions.back() == after.back())) {
    std::printf("FAIL %s: the last record is not the final position\n", name);
    return false;
  }
  std::printf("ok %s: %zu moves, %zu recorded at a later move's position\n", name, after.size(),
              shared);
  return true;
}

}  // namespace

int main() {
  Display *d = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (d == nullptr || !XTestQueryExtension(d, &event, &error, &major, &minor)) {
    std::printf("FAIL no display with XTEST\n");
    return 1;
  }
  XTestFakeMotionEvent(d, -1, 400, 300, CurrentTime);
  XSync(d, False);

  static Recorder recorder;
  std::thread([] { qvn_mac_run_mouse_capture(&recorder, record); }).detach();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (qvn_mac_input_access_status() != 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (qvn_mac_input_access_status() != 1) {
    std::printf("FAIL the bridge did not reach the display\n");
    return 1;
  }

  bool ok = true;
  // One move at a time: each record is exactly where its move left the pointer.
  size_t first = recorded(recorder);
  ok &= check("paced", recorder, first, move(d, recorder, path_steps(60), true), true);
  // A burst while the bridge is held up on every record: events pile up, and answers about the
  // pointer are shared; still none is placed before its own move.
  recorder.delay = std::chrono::microseconds(300);
  first = recorded(recorder);
  ok &= check("burst", recorder, first, move(d, recorder, path_steps(400), false), false);
  // Paced again after the burst: an answer kept from the burst serves no later move.
  recorder.delay = std::chrono::microseconds(0);
  first = recorded(recorder);
  ok &= check("paced after burst", recorder, first, move(d, recorder, path_steps(30), true), true);
  XCloseDisplay(d);
  std::printf("%s\n", ok ? "all cases passed" : "some cases failed");
  return ok ? 0 : 1;
}
