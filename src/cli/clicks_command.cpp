// `quorvane-cli clicks`: its table, from which its parser, help and manual entry are made.
#include "cli/clicks.h"
#include "cli/command_line.h"

namespace qvn::cli {

// The table is built on the first call and kept in a function-local static, so later calls answer
// the same object. Each option is tied to a field of ClicksOptions by a member pointer; adding an
// option means adding both the field and its line here. Description blocks with an empty term are
// printed as plain paragraphs, and their text is wrapped again for the help, so the breaks between
// the string pieces do not matter. An example's words start with the command name, because
// shell_line puts only the program name before them.
const Command &clicks_command() {
  static const Command command = make_command<ClicksOptions>({
      "clicks",
      "switch chatter per button, wheel reversals per axis",
      {
          {"",
           "Watches what each mouse itself sends and prints, per mouse and button: presses, "
           "releases, suspected bounces (a press that follows a release of the same button "
           "within the threshold: a switch that chatters, which a desktop reads as a double "
           "click) with the time and gap of each, and the shortest press-to-press gap; per "
           "wheel axis the steps each way and the reversals (a single step against a run of "
           "at least three the other way, with steps of the run within 100 ms on each side; "
           "high-resolution wheels in whole steps). A bounce is printed as it happens; at the "
           "end, per mouse, a verdict line per check (switches, wheel: PASS, FAULT or NOT RUN "
           "with its reason), then the figures. A run that read nothing exits 1."},
          {"",
           "On Linux the input is each mouse's /dev/input/eventN node with the kernel's "
           "times, before any debouncing. Reading it needs permission (the input group, or "
           "the package's udev rule 70-quorvane.rules); the display server's view is debounced already and cannot show "
           "chatter, so without a readable node the command says so and exits 1. On macOS "
           "the input is each mouse's input reports, read with its own report descriptor and "
           "timed by the system as each report arrives; it needs Input Monitoring."},
      },
      {
          seconds_option<ClicksOptions>(&ClicksOptions::seconds),
          threshold_option<ClicksOptions>(&ClicksOptions::threshold_ms),
          device_option<ClicksOptions>(&ClicksOptions::device,
                                       "read only this evdev node, or a recording of one (cat "
                                       "/dev/input/eventN > FILE), read to its end"),
          json_option<ClicksOptions>(&ClicksOptions::json,
                                     "one JSON object per mouse at the end instead of text"),
      },
      std::nullopt,
      {
          {{"clicks", "--seconds", "60"}, "count a minute of clicks and wheel steps"},
          {{"clicks", "--threshold", "10", "--device", "/dev/input/event3"},
           "judge one mouse, taking only gaps up to 10 ms as bounces"},
      },
      nullptr,
      run_clicks,
  });
  // The reference stays valid until the static is destroyed at program exit, so its address can go
  // into the list of Command pointers that run_command and the help and manual writers take.
  return command;
}

}  // namespace qvn::cli
