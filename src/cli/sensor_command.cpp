// `quorvane-cli sensor`: its table, from which its parser, help and manual entry are made.
#include <cstdlib>

#include "cli/command_line.h"
#include "cli/sensor.h"

namespace qvn::cli {

namespace {

// Takes the whole text after --cpi or refuses it; a value out of range is never clamped. "1600"
// gives 1600.0, while "1600dpi" is an error because reading stops at the "d". The option table
// below hands this function to value_option, which pairs it with SensorOptions::cpi.
Result<double> parse_cpi(const std::string &value) {
  char *end = nullptr;
  // strtod reads the longest leading number and leaves end on the first character it did not use;
  // with no number at all, end stays at the start and the result is 0. It skips leading white
  // space, so " 800" passes but "800 " does not, and it takes fractions and exponents: "1.6e3" is
  // 1600.
  const double cpi = std::strtod(value.c_str(), &end);
  // For an empty text end already stands on the terminating zero, so the test of *end alone would
  // not catch it. The lower bound is written as !(cpi >= 1) because strtod also accepts "nan", for
  // which every such comparison is false; cpi < 1 would let it through. "inf" fails the upper
  // bound. Both 1 and 100000 themselves are accepted.
  if (value.empty() || *end != '\0' || !(cpi >= 1) || cpi > 100000) {
    // The limits in this message are plain text: they must change together with the test above.
    return make_error("--cpi needs counts per inch from 1 to 100000, got '" + value + "'");
  }
  return cpi;
}

}  // namespace

// Every call answers a reference to the same table, valid until the program ends. The figures in
// its help text are written by hand, not taken from the analysis: the 4 % for acceleration, for
// one, stands beside SensorAnalysis::kAccelerationThreshold, which the run's summary prints, so a
// changed threshold needs its sentence here changed too.
const Command &sensor_command() {
  // Built on the first call, once even if threads race to it. The entries go by position, so their
  // order matters. Each option names the SensorOptions member it fills, and run_sensor, the last
  // entry, reads those members.
  static const Command command = make_command<SensorOptions>({
      "sensor",
      "strokes, speeds and the sensor's faults: angle snapping, acceleration, skipping, caps, "
      "jitter",
      {
          {"",
           "Records the raw counts of one mouse (the first that moves, or PATH) and judges "
           "its sensor. Before a live run it prints the tests' procedures (not for a "
           "recording); do one test per "
           "run. A stroke is the motion between rests of more than 100 ms. Each stroke prints "
           "as it ends: its counts per axis, length, path, time and peak speed (the counts "
           "over the fastest window of 20 ms or more, in counts/s and, with a CPI, m/s), and "
           "its angle-snapping figures. At the end, a verdict per test (not run when nothing "
           "in the run was shaped like its procedure, with the reason), then the same "
           "figures for the whole run:"},
          {"angle snapping",
           "slow strokes along a ruler a few degrees (up to 15) off an axis: the longest run "
           "along the axis without a count across it, against 1/tan of the angle that an honest "
           "sensor keeps to; snapping above 3 times that, or when a stroke of 1000 counts or "
           "more comes out at exactly 0 degrees"},
          {"acceleration",
           "a fast stroke out and the slow way back to the mark (a third of its speed or less): "
           "their length ratio, 1.000 without acceleration, and both speeds; a fault more than "
           "4 % off"},
          {"skipping",
           "strokes over one distance, faster each time: skipping when two or more fall short "
           "of 80 % of the first strokes' length, and the speed the counts held up to"},
          {"cap",
           "the largest count of one report and how many reports carried it: capped when 10 or "
           "more did, a quarter of those of half that count or more (reports pinned at 127 and "
           "the like)"},
          {"jitter",
           "moves of one count and back while the mouse lies still, per minute; jitter from two "
           "on, judged clean after 10 s at rest"},
          {"",
           "On Linux the counts come from each mouse's /dev/input/eventN node with the "
           "kernel's times (see quorvane-cli help clicks for the permission)."},
      },
      {
          seconds_option<SensorOptions>(&SensorOptions::seconds),
          device_option<SensorOptions>(&SensorOptions::device,
                                       "read only this evdev node, or a recording of one (cat "
                                       "/dev/input/eventN > FILE), read to its end; a "
                                       "recording's rest is what lies between its first and "
                                       "last report"),
          value_option<SensorOptions>({"--cpi", "N",
                                       "the sensor's counts per inch, for speeds in m/s "
                                       "(quorvane-cli cpi measures it)",
                                       "what a vendor port reports, if any", false},
                                      &SensorOptions::cpi, parse_cpi),
          json_option<SensorOptions>(&SensorOptions::json,
                                     "one JSON object per stroke as it ends, then one for the "
                                     "run and the verdicts"),
          path_option<SensorOptions>("--out", "FILE.html", &SensorOptions::out_path,
                                     "also write one self-contained HTML page of the run: the "
                                     "verdicts with their figures, the strokes, and the raw "
                                     "motion (x counts, y counts and speed against time, the X-Y "
                                     "path); replaced only by a whole page"),
          lang_option<SensorOptions>(&SensorOptions::language, "the language of the --out page"),
      },
      std::nullopt,
      {
          {{"sensor", "--seconds", "60", "--cpi", "1600"},
           "judge the first mouse that moves for a minute, with speeds in m/s"},
          {{"sensor", "--device", "mouse.evdev", "--out", "sensor.html"},
           "judge a recording and write its page"},
      },
      nullptr,
      run_sensor,
  });
  return command;
}

}  // namespace qvn::cli
