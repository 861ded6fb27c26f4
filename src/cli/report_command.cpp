// `quorvane-cli report`: its table, from which its parser, help and manual entry are made.
#include "cli/command_line.h"
#include "cli/report.h"

namespace qvn::cli {

// Ties the command line to run_report through one ReportOptions. Each option stores its value
// through a member pointer, except --distance, which has two members to set and therefore brings
// its own function. Members whose option is not given keep their defaults from the struct: without
// seconds, for example, run_report records until it is interrupted or a recording ends.
const Command &report_command() {
  // Built once, on the first call. run_report is used directly as the run function, as it already
  // takes the options and answers the exit status. Nothing is accepted besides options, hence
  // nullopt and nullptr where the replay command has its argument description and function.
  static const Command command = make_command<ReportOptions>({
      "report",
      "one HTML page of everything each mouse did",
      {
          {"",
           "Records every mouse for N seconds or until Ctrl-C, or a recording to its end, then "
           "writes one "
           "HTML page that opens in any browser without a network (no outside script, style "
           "or font). For each mouse: its report intervals against time and their histogram "
           "with the rate figures (as quorvane-cli rate), the reports of each whole second, "
           "each button's presses on a timeline with suspected bounces marked (as "
           "quorvane-cli clicks), the wheel steps with reversals marked, the strokes made "
           "with the left button held (their counts and angle; as CPI with --distance), and "
           "the raw motion: x counts, y counts and speed against time, and the X-Y path. The "
           "page embeds the run's figures as JSON (<script id=\"report-data\">)."},
          {"",
           "The window keeps its own language inside its web view, where this command "
           "cannot read it."},
          {"",
           "FILE is replaced only by a whole page, never by part of one. A run in which no "
           "mouse could be read still writes the page, which says so, and exits 1. Reading "
           "the mice needs permission (see quorvane-cli help clicks)."},
      },
      {
          seconds_option<ReportOptions>(&ReportOptions::seconds,
                                        "how long to record (default: until Ctrl-C; a "
                                        "recording given as --device: to its end); Ctrl-C ends "
                                        "it early and still writes the page",
                                        ""),
          path_option<ReportOptions>("--out", "FILE.html", &ReportOptions::out_path,
                                     "where to write the page", true),
          lang_option<ReportOptions>(&ReportOptions::language, "the page's language"),
          device_option<ReportOptions>(&ReportOptions::device,
                                       "record only this node, or a recording of an evdev "
                                       "node's bytes (cat /dev/input/eventN > FILE), read to "
                                       "its end"),
          threshold_option<ReportOptions>(&ReportOptions::threshold_ms),
          distance_option<ReportOptions>(
              [](ReportOptions &o, const Length &length) {
                // Setting the optional is what marks a distance as given. 10cm, for example, is 10
                // / 2.54, or about 3.937 inches.
                o.distance_in = length.inches;
                // Set together with the number, since run_report copies both into its settings;
                // without --distance the text stays empty and the number unset.
                o.distance_text = length.text;
              },
              "read each stroke as CPI over this length (10cm, 100mm, 4in)", false),
          json_option<ReportOptions>(&ReportOptions::json,
                                     "also print the run's JSON on standard output"),
      },
      std::nullopt,
      {
          {{"report", "--seconds", "60", "--out", "mouse.html"},
           "record every mouse for a minute and write the page, to send to support"},
          {{"report", "--device", "mouse.evdev", "--out", "mouse.html", "--lang", "en"},
           "write the page of a recording, in English"},
      },
      nullptr,
      run_report,
  });
  // Returns a reference to the static object, so callers share one table and must not expect a
  // fresh copy.
  return command;
}

}  // namespace qvn::cli
