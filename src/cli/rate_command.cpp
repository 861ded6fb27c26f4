// `quorvane-cli rate`: its table, from which its parser, help and manual entry are made.
#include "cli/command_line.h"
#include "cli/rate.h"

namespace qvn::cli {

// Describes the rate command as data: each option entry points at the RateOptions member it fills,
// and run_rate gets the filled struct. An option left out keeps its member's default, and run_rate
// reads meaning from that: no seconds runs until an interrupt or the end of the feed, no device
// times live mice, and no plot path opens no output file. The help texts promise behaviour that
// lives in run_rate and the timing code, so a change there has to be carried over here.
const Command &rate_command() {
  // The percentages in the help work out like this: at 1000 Hz the nominal interval is 1 ms, so
  // intervals from 0.75 to 1.25 ms count as on time and the histogram spans 0 to 2 ms. A standard
  // rate of 125 Hz takes in 118.75 to 131.25 Hz, which is why 83 Hz is named as non-standard.
  static const Command command = make_command<RateOptions>({
      "rate",
      "report intervals per mouse: jitter, missed reports",
      {
          {"",
           "Times every report of every mouse and prints, per mouse and per second while it "
           "moves: reports per second and the nominal rate; the interval's mean, standard "
           "deviation, minimum, 1st, 50th and 99th percentiles and maximum; the share of "
           "intervals more than 25 % off the nominal interval, split into late (a missed or "
           "delayed report), skipped polls (the mouse had nothing to send) and early (bunched "
           "reports); and a histogram from 0 to twice the nominal interval. At the end a "
           "verdict line per mouse and the same figures over the whole run. A pause of more "
           "than 40 ms is the mouse resting, not an interval."},
          {"",
           "The nominal rate is the mouse's own pace: the interval that most intervals lie "
           "near (a mouse moved slowly reports in bursts with gaps between them). Within 5 % "
           "of a standard rate (125 ... 8000 Hz) it is that rate; otherwise the measured rate "
           "is named as non-standard (a PS/2 mouse at about 83 Hz, Bluetooth at 11.25 ms)."},
          {"",
           "On Linux the times are the kernel's, from each mouse's /dev/input/eventN node "
           "(exact to the microsecond); a mouse without a readable evdev node is timed as its "
           "/dev/hidrawN reports are read. Reading these nodes needs permission (the input "
           "group, or the udev rule for the mouse's nodes). On macOS they are the HID "
           "manager's report timestamps."},
      },
      {
          seconds_option<RateOptions>(&RateOptions::seconds),
          device_option<RateOptions>(&RateOptions::device,
                                     "time only this node, or a recording of an evdev node's "
                                     "bytes (cat /dev/input/eventN > FILE), read to its end"),
          json_option<RateOptions>(&RateOptions::json,
                                   "one JSON object per line instead of text: per device and "
                                   "second (key \"second\"), then the whole run (key \"seconds\")"),
          path_option<RateOptions>("--plot", "FILE.svg", &RateOptions::plot_path,
                                   "write a picture: each interval against time, and the "
                                   "histogram; it replaces an existing FILE only when the run "
                                   "ends well with reports to plot, and never otherwise"),
      },
      std::nullopt,
      {
          {{"rate", "--seconds", "10"}, "time every mouse for ten seconds"},
          {{"rate", "--device", "mouse.evdev", "--plot", "rate.svg"},
           "time a recording made with cat /dev/input/eventN > mouse.evdev and draw its "
           "intervals"},
      },
      nullptr,
      run_rate,
  });
  // The reference stays valid until the program exits, as the table is a static local.
  return command;
}

}  // namespace qvn::cli
