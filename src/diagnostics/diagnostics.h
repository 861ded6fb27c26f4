// The questions people bring a suspect mouse with, answered from timestamped input records of
// any platform: does a switch chatter, does the wheel step backwards, what is the sensor's real
// CPI. Fed button transitions, wheel steps and raw motion counts per device, each with the
// platform's own timestamp in nanoseconds; keeps no clock of its own, so tests and recordings
// drive it exactly. Not thread-safe: one owner feeds and reads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <vector>

#include "diagnostics/check_line.h"
#include "platform/device_feed.h"

namespace qvn::diagnostics {

constexpr int64_t kMs = 1'000'000;  // nanoseconds

// The five record buttons: 1 left, 2 right, 3 middle, 4 and 5 the side buttons.
constexpr uint32_t kButtons = 5;

// A press that followed a release of the same button within the chatter threshold.
struct Bounce {
  int64_t release_ns = 0;
  int64_t press_ns = 0;
  int64_t gap_ns() const { return press_ns - release_ns; }
};

struct ButtonFigures {
  uint64_t presses = 0;
  uint64_t releases = 0;
  uint64_t bounce_count = 0;    // every bounce, also those past the kept list
  std::vector<Bounce> bounces;  // the first kMaxListed, in order
  std::optional<int64_t> shortest_bounce_ns;
  std::optional<int64_t> shortest_press_gap_ns;  // press to the next press
};

// A wheel step against the direction of the run around it.
struct Reversal {
  int64_t time_ns = 0;
  int direction = 0;  // the reversed step's sign: +1 up/right, -1 down/left
};

struct AxisFigures {
  uint64_t positive_steps = 0;  // up (vertical) or right (horizontal)
  uint64_t negative_steps = 0;
  uint64_t reversal_count = 0;
  std::vector<Reversal> reversals;  // the first kMaxListed, in order
};

enum class Axis : uint8_t { Vertical = 0, Horizontal = 1 };

// Lists of bounces and reversals stop growing here (their counts do not): a run left open for
// days against a broken switch keeps a bounded memory.
constexpr size_t kMaxListed = 1000;

// A press this soon after a release of the same button bounced, unless the user says otherwise.
inline constexpr double kDefaultChatterThresholdMs = 25;

// Switch chatter and wheel reversals of one device.
class DeviceDiagnostics {
 public:
  struct Settings {
    int64_t chatter_threshold_ns = static_cast<int64_t>(kDefaultChatterThresholdMs) * kMs;
    int64_t reversal_window_ns = 100 * kMs;  // the run must lie this close on each side
  };
  DeviceDiagnostics() = default;
  explicit DeviceDiagnostics(Settings settings) : settings_(settings) {}

  // A press (`pressed`) or release of record button 1..5; other buttons are ignored, and so is
  // a transition into the state the button is already in.
  void button(uint32_t button, bool pressed, int64_t time_ns);
  // Signed whole steps of a classic wheel: positive up (vertical) or right (horizontal). A
  // record of several steps is that many steps at one time.
  void wheel(Axis axis, int64_t steps, int64_t time_ns);
  // High-resolution wheel units (120 to a step): judged in whole steps, the remainder carried,
  // so a part step the other way is not a reversed step.
  void wheel_hi_res(Axis axis, int64_t units, int64_t time_ns);

  const ButtonFigures &button_figures(uint32_t button) const { return buttons_[button - 1]; }
  const AxisFigures &axis_figures(Axis axis) const {
    return axes_[static_cast<size_t>(axis)].figures;
  }
  // Whether anything at all was fed.
  bool seen() const { return seen_; }

 private:
  struct ButtonState {
    bool down = false;
    std::optional<int64_t> last_release_ns, last_press_ns;
  };
  struct AxisState {
    AxisFigures figures;
    int64_t hi_res_rest = 0;
    int run_direction = 0;  // sign of the current run, 0 before any step
    // The run's last two steps before a candidate (newest first), for the window.
    std::array<int64_t, 2> run_times{};
    int run_count = 0;  // steps in the current run, up to 2 kept
    // A single step against the run, waiting for the steps after it.
    bool pending = false;
    int64_t pending_ns = 0;
    int pending_before = 0;  // the run's steps within the window before it (up to 2)
    int pending_after = 0;
  };
  void step(AxisState &axis, int direction, int64_t time_ns);

  Settings settings_;
  std::array<ButtonFigures, kButtons> buttons_{};
  std::array<ButtonState, kButtons> button_state_{};
  std::array<AxisState, 2> axes_{};
  bool seen_ = false;
};

// One CPI stroke: the left button held while the mouse moves a known distance.
struct CpiStroke {
  int64_t sum_dx = 0;
  int64_t sum_dy = 0;
  double counts() const;         // the straight-line length in the device's counts
  double angle_degrees() const;  // from the +x axis, counterclockwise with y pointing up
};

// Strokes from one device's left button and raw motion counts. A stroke that another device
// moved into, or that is too short to measure, is refused, never averaged. A press and release
// with no motion between them is a click, not a stroke: it leaves no result.
class StrokeMeter {
 public:
  enum class Verdict { Measured, TooShort, DeviceChanged };
  struct Result {
    Verdict verdict = Verdict::Measured;
    CpiStroke stroke;
    double cpi = 0;  // Measured only
  };
  static constexpr double kMinCounts = 100;

  explicit StrokeMeter(double inches) : inches_(inches) {}

  // `device` is any identifier that tells devices apart.
  void button(uint32_t device, uint32_t button, bool pressed, int64_t time_ns);
  void motion(uint32_t device, int32_t dx, int32_t dy);
  // The device that was being held left (it was removed or replaced).
  void device_lost(uint32_t device);
  // The strokes ended so far, oldest first.
  const std::vector<Result> &results() const { return results_; }
  // The left button is held: a stroke is under way (at a recording's end, one never finished).
  bool holding() const { return holding_; }

 private:
  double inches_;
  bool holding_ = false;
  bool changed_ = false;
  bool moved_ = false;  // the held device sent motion
  uint32_t device_ = 0;
  CpiStroke current_;
  std::vector<Result> results_;
};

// Hands a device feed's records, then the devices it lost, to a stroke meter.
void measure_strokes(StrokeMeter &meter, const std::vector<DeviceRecord> &records,
                     const std::vector<uint32_t> &lost);

// The mean and spread (population standard deviation) of the measured strokes' CPI, with the
// deviation of the mean from a reported DPI where one is known. The mean angle is the direction
// of the strokes' mean unit vector: strokes either side of 180° average to 180°, not 0°.
struct CpiSummary {
  size_t strokes = 0;
  size_t refused = 0;
  double mean = 0;
  double spread = 0;
  double mean_angle_degrees = 0;
  std::optional<double> deviation_percent;
};
CpiSummary summarise(const std::vector<StrokeMeter::Result> &results,
                     std::optional<double> reported_dpi);

// The CPI check's verdict line. PASS with the measured CPI; FAULT only when two strokes or more
// agree with each other (spread within 5 %) and their mean lies more than 10 % from the DPI the
// mouse reports; NOT RUN, with why, when no stroke was measured or the strokes disagree (a
// freehand drag is no stroke of a known length). `held_at_end`: the run ended with the left
// button held, its stroke never finished.
CheckLine cpi_check_line(const CpiSummary &summary, bool held_at_end);

// "10cm", "100mm", "4in" (also with a decimal point and "cm"/"mm"/"in" after a space) as
// inches; none for anything else, and for a length outside kShortestLengthIn to
// kLongestLengthIn once converted (1e-323mm is a number, but no stroke: its CPI is infinite).
inline constexpr double kShortestLengthIn = 1 / 25.4;    // 1mm
inline constexpr double kLongestLengthIn = 1000 / 2.54;  // 1000cm
std::optional<double> parse_length_inches(const char *text);

}  // namespace qvn::diagnostics
