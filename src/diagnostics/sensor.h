// What a mouse's sensor does with the hand's motion, from its own counts: strokes and their
// speeds, and the faults people test sensors for — angle snapping, acceleration, skipping and
// capped reports, jitter at rest. Fed one (time, dx, dy) per motion report of one device, with
// the platform's timestamp in nanoseconds; keeps no clock of its own, so recordings and tests
// drive it exactly. Memory stays bounded on runs of any length: the strokes listed and the
// samples kept stop growing at their caps, while the run's counts go on. Not thread-safe.
//
// The rules, chosen to hold on what real mice send (reports only when moved: bursts 2 ms apart
// with gaps when moved slowly; PS/2 at about 83 Hz, Bluetooth at 11.25 ms; clocks that tick in
// whole milliseconds):
//   rest     no motion report for more than 100 ms. Motion that never leaves one count of where
//            it began (on either axis) is the sensor at rest too: it is where jitter is counted.
//   stroke   the motion between two rests, when it leaves that one-count box.
//   speed    the counts moved over a window of at least 20 ms: from the newest report back to
//            the latest report at least 20 ms older, the counts of the reports after that one
//            over the time between them (a report carries what was moved since the report
//            before it, so the window's first report is left out). Over 20 ms a clock of whole
//            milliseconds is at most 5 % off, a burst 2 ms apart is averaged with the gaps
//            around it, and an 83 Hz or 11.25 ms mouse has two intervals in every window. A stroke
//            that lasts less than 20 ms gets its mean over its whole span if that is 10 ms or more,
//            otherwise no speed.
//   peak     the fastest such window of a stroke (of the run: of all its strokes).
//   long     a stroke whose end points lie at least 1000 counts apart (over 6 cm at 400 CPI).
//   fast, slow  only ever relative, whatever the CPI: the fast stroke of an acceleration pair
//            peaks at least 3 times faster than the slow way back; a stroke of the skipping
//            series is fast at twice the first strokes' speed or more.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/check_line.h"

namespace qvn::diagnostics {

// One motion report as the device sent it, for plots.
struct MotionSample {
  int64_t time_ns = 0;
  int32_t dx = 0;
  int32_t dy = 0;
};

// The test verdicts. NotRun: nothing in the run was shaped like the test's procedure (the
// reason says what was missing); Clean: the test was run and found nothing; Fault: the fault
// the test looks for (its name: snapping, acceleration, deceleration, skipping, capped, jitter).
enum class SensorVerdict : uint8_t { NotRun, Clean, Fault };

// Angle snapping of one stroke. The main axis is the one the stroke moved further along; its
// angle off that axis θ comes from the end points. An honest sensor moves one perpendicular
// count every 1/tan θ counts along the main axis, evenly.
struct SnapFigures {
  char main_axis = 'x';
  double off_axis_deg = 0;              // θ, 0 to 45
  uint64_t longest_run = 0;             // main-axis counts in a row without a perpendicular one
  std::optional<double> predicted_run;  // 1/tan θ; none at 0°
  std::optional<double> run_ratio;      // longest_run / predicted_run
  enum class Judgement : uint8_t { NotJudged, Clean, Snapping } judgement = Judgement::NotJudged;
  const char *reason = "";  // why not judged, or what the snapping was
};

struct SensorStroke {
  uint64_t number = 0;   // 1 for the run's first stroke
  int64_t start_ns = 0;  // its first report
  int64_t end_ns = 0;    // its last report
  uint64_t reports = 0;
  int64_t dx = 0, dy = 0;            // net counts per axis
  uint64_t plus_x = 0, minus_x = 0;  // counts moved right and left
  uint64_t plus_y = 0, minus_y = 0;  // down and up (device y grows toward the user)
  double path_counts = 0;            // the sum of every report's length
  // How far its positions lie, root mean square, from the straight line between its end points:
  // a ruler stroke keeps close to it, a freehand one bends away.
  double sideways_counts = 0;
  std::optional<double> peak_counts_per_s;        // none when too short to time
  uint32_t largest_count = 0;                     // the largest |dx| or |dy| of one report
  uint64_t longest_run_x = 0, longest_run_y = 0;  // see SnapFigures::longest_run
  SnapFigures snap;

  uint64_t x_counts() const { return plus_x + minus_x; }
  uint64_t y_counts() const { return plus_y + minus_y; }
  double distance_counts() const;  // between its end points
  double angle_degrees() const;    // from +x, counterclockwise with y up (as drawn on paper)
};

// A fast stroke out and the slow way back to where it began.
struct AccelerationPair {
  uint64_t fast_stroke = 0, slow_stroke = 0;  // stroke numbers (the first of the way back)
  uint64_t slow_strokes = 1;                  // the way back, paused on, in this many strokes
  double fast_counts = 0, slow_counts = 0;    // their lengths end point to end point
  double fast_peak_counts_per_s = 0, slow_peak_counts_per_s = 0;
  double ratio() const { return fast_counts / slow_counts; }
};

struct SensorResults {
  // The run: from the first time seen (a report, or a time passed to time_passed) to the last.
  int64_t first_ns = 0, last_ns = 0;
  uint64_t reports = 0;  // motion reports
  int64_t dx = 0, dy = 0;
  uint64_t x_counts = 0, y_counts = 0;
  double path_counts = 0;
  std::optional<double> peak_counts_per_s;
  uint64_t strokes = 0;              // every stroke, also those past the list
  std::vector<SensorStroke> listed;  // the first kMaxListedStrokes
  std::optional<double> cpi;         // as set: turns counts per second into m/s

  struct Snapping {
    SensorVerdict verdict = SensorVerdict::NotRun;
    const char *reason = "";
    uint64_t judged = 0, snapping = 0;  // straight, slow, long strokes near an axis
    std::optional<double> worst_ratio;  // the largest run ratio of a judged stroke
  } snapping;

  struct Acceleration {
    SensorVerdict verdict = SensorVerdict::NotRun;
    const char *reason = "";
    bool above = true;  // Fault: counts grew with speed (acceleration), or fell (deceleration)
    std::vector<AccelerationPair> pairs;
    std::optional<double> ratio;  // the mean over the pairs
  } acceleration;

  struct Skipping {
    SensorVerdict verdict = SensorVerdict::NotRun;
    const char *reason = "";
    std::optional<double> distance_counts;  // the repeated distance, from the first strokes
    uint64_t series = 0;                    // strokes in the series
    uint64_t fell = 0;                      // of them, those short of the distance
    // The fastest peak among the strokes before the first fall: what the sensor tracked.
    std::optional<double> holds_up_to_counts_per_s;
    // The hand's mean speed on the first stroke that fell: the distance over its time (its own
    // counts understate it).
    std::optional<double> fell_at_hand_counts_per_s;
  } skipping;

  struct Cap {
    SensorVerdict verdict = SensorVerdict::NotRun;
    const char *reason = "";
    uint32_t largest_count = 0;  // the largest |dx| or |dy| of any report
    uint64_t reports_at_largest = 0;
    uint64_t reports_above_half = 0;  // reports of at least half the largest count
    double share_of_reports_pct = 0;  // reports_at_largest of all motion reports
    double share_of_fast_pct = 0;     // reports_at_largest of reports_above_half
  } cap;

  struct Jitter {
    SensorVerdict verdict = SensorVerdict::NotRun;
    const char *reason = "";
    uint64_t events = 0;  // moves of one count and back while at rest
    double rest_s = 0;    // the run's time outside strokes
    std::optional<double> per_minute;
    // What the verdict is made from: the stretches of 10 s or more without a stroke (a hand
    // resting on the mouse between strokes nudges it; a mouse left alone does not).
    double still_s = 0;
    uint64_t still_events = 0;
  } jitter;

  double seconds() const { return static_cast<double>(last_ns - first_ns) / 1e9; }
  // Counts per second as metres per second, when the CPI is known.
  std::optional<double> metres_per_s(std::optional<double> counts_per_s) const;
};

// Strokes listed (and judged) per run: a run left open for days keeps a bounded memory.
constexpr size_t kMaxListedStrokes = 1000;

class SensorAnalysis {
 public:
  struct Settings {
    int64_t rest_ns = 100'000'000;         // a rest: no motion report for longer than this
    int64_t speed_window_ns = 20'000'000;  // the shortest span a speed is taken over
    int64_t short_span_ns = 10'000'000;    // a shorter stroke's own span, when at least this
    size_t max_samples = size_t{1} << 20;  // samples kept for plots (16 MiB)
  };
  // Thresholds of the tests, documented where they are judged (sensor.cpp).
  static constexpr double kLongCounts = 1000;
  static constexpr double kSnapRunFactor = 3;
  static constexpr double kAccelerationThreshold = 0.04;
  static constexpr double kFastOverSlow = 3;
  static constexpr double kJitterRestSeconds = 10;

  SensorAnalysis() : SensorAnalysis(Settings{}) {}
  explicit SensorAnalysis(Settings settings);

  // One motion report. Reports of no motion are ignored; a time before the last one seen is
  // taken as that one (clocks of whole milliseconds repeat, and a feed may be late).
  void report(int64_t time_ns, int32_t dx, int32_t dy);
  // Time has passed with nothing reported up to `time_ns` (on the reports' clock): ends a stroke
  // after its rest, so that it can be shown while the mouse lies still, and counts the time at
  // rest. Optional: without it the run spans its first to its last report.
  void time_passed(int64_t time_ns);
  // Ends the motion under way, as when the run ends.
  void finish();
  void set_cpi(std::optional<double> cpi) { cpi_ = cpi; }
  // Whether the device tracks with an optical (or laser) mouse sensor, the kind that can snap
  // angles; a pointing stick does not, and its snapping test is not run. Default: it does.
  void set_mouse_sensor(bool mouse_sensor) { mouse_sensor_ = mouse_sensor; }

  // The strokes ended so far (the first kMaxListedStrokes), oldest first.
  const std::vector<SensorStroke> &strokes() const { return strokes_; }
  uint64_t stroke_count() const { return stroke_count_; }
  // The run's start: its first report, or the first time passed (what times are counted from).
  int64_t first_ns() const { return first_ns_; }
  // Every motion report, up to Settings::max_samples of them; samples_dropped() after that.
  const std::vector<MotionSample> &samples() const { return samples_; }
  uint64_t samples_dropped() const { return samples_dropped_; }
  // The run's figures and the tests' verdicts over what has ended so far.
  SensorResults results() const;

 private:
  static constexpr size_t kRing = 2048;  // reports a speed window can hold: 8 kHz needs 160
  static constexpr uint32_t kExactMagnitudes = 4096;
  static constexpr uint32_t kCoarseShift = 6;  // larger magnitudes in bins of 64

  void end_segment();
  void keep_magnitude(uint32_t magnitude);
  uint64_t magnitudes_at_least(uint32_t magnitude) const;

  Settings settings_;
  std::optional<double> cpi_;
  bool mouse_sensor_ = true;

  // The run.
  bool seen_ = false;
  int64_t first_ns_ = 0, last_ns_ = 0;
  uint64_t reports_ = 0;
  int64_t dx_ = 0, dy_ = 0;
  uint64_t x_counts_ = 0, y_counts_ = 0;
  double path_ = 0;
  int64_t stroke_time_ns_ = 0;  // the time inside strokes, first to last report
  uint64_t jitter_events_ = 0;
  // The stretch since the last stroke ended (or the run began), and its jitter so far.
  int64_t still_from_ns_ = 0;
  uint64_t still_pending_ = 0;
  int64_t still_ns_ = 0;  // in stretches of kJitterRestSeconds or more, ended
  uint64_t still_events_ = 0;
  std::optional<double> peak_;
  uint32_t largest_ = 0;
  uint64_t at_largest_ = 0;
  std::vector<uint32_t> magnitudes_;  // reports per largest |dx|, |dy|: exact, then coarse

  // The motion under way (a stroke, or the sensor at rest if it never leaves the box).
  bool open_ = false;
  int64_t last_report_ns_ = 0;
  SensorStroke current_;
  int64_t box_x_ = 0, box_y_ = 0;  // the position from where it began
  bool left_box_ = false;
  uint64_t returns_ = 0;  // back to where it began from one count away
  uint64_t run_x_ = 0, run_y_ = 0;
  double sum_xx_ = 0, sum_yy_ = 0, sum_xy_ = 0;  // of the positions from where it began
  double first_length_ = -1;  // the first report's length: moved before the motion's span
  double window_peak_ = -1;   // the fastest window so far, counts/s; -1 before the first
  // The speed window: each report's time and the motion's path up to and with it.
  std::array<int64_t, kRing> ring_t_{};
  std::array<double, kRing> ring_path_{};
  size_t ring_head_ = 0, ring_size_ = 0;

  std::vector<SensorStroke> strokes_;
  uint64_t stroke_count_ = 0;
  std::vector<MotionSample> samples_;
  uint64_t samples_dropped_ = 0;
};

// Whether a device's name says it is a pointing stick (TrackPoint and the like), not a mouse.
bool names_pointing_stick(std::string_view name);

// The verdict lines of the five sensor tests, in their order: Clean is PASS, Fault is FAULT,
// NotRun is NOT RUN, each with its reason in one short sentence in both languages.
std::vector<CheckLine> sensor_check_lines(const SensorResults &results);

// A reason the analysis gives (a test's not-run reason, a stroke's snapping reason) in Chinese;
// one it has no words for is returned as it is.
const char *reason_in_chinese(const char *english);

// The name of a verdict for the test it belongs to: "not_run", "clean", or the fault's name.
const char *verdict_name(SensorVerdict verdict, const char *fault);

// The results as one compact JSON object (no newline): {"run":{...},"strokes":[...],
// "snapping":{...},"acceleration":{...},"skipping":{...},"cap":{...},"jitter":{...},
// "checks":[{"check":...,"outcome":"pass|fault|not_run","reason":...},...]}. Times
// in seconds from the run's start, speeds in counts/s and, with a CPI, m/s; figures that are
// not known are null.
// Without `with_strokes` the strokes are left out (a command that printed each as it ended).
void append_sensor_json(std::string &out, const SensorResults &results, bool with_strokes = true);
// One stroke as the object that append_sensor_json lists; `first_ns` is the run's start.
void append_stroke_json(std::string &out, const SensorStroke &stroke, int64_t first_ns,
                        std::optional<double> cpi);

}  // namespace qvn::diagnostics
