/*
 * Turns the program's arguments into a CommandLineOutcome without printing or exiting itself. The
 * arguments are filtered first and then judged by count and exact text, so the result is either
 * "open the window" or an exit status with the text to write.
 */
#include "lib/command_line.h"

#include "common/identity.h"

namespace qvn::lib {
namespace {

constexpr const char *kHelp =
    "usage: quorvane [--help | --version]\n"
    "\n"
    "Mouse diagnostics. Opens one window that shows, live, the report (polling) rate of the\n"
    "connected mice, the DPI that supported mice report, press and release counters for five\n"
    "buttons, wheel totals and raw wheel deltas, the pointer position and its largest\n"
    "coordinates, and a trace of the pointer. Hold both main buttons and release them, or\n"
    "press Space, to clear everything. Close the window to quit.\n"
    "\n"
    "It needs an X11 display (on a Wayland session, XWayland). Exact report rates and DPI need\n"
    "access to the mouse's /dev/hidraw and /dev/input/event nodes; the udev rule installed as\n"
    "70-quorvane.rules gives them to the logged-in user.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the name and version and exit\n"
    "\n"
    "Exit status: 0 after the window has closed, 101 when the program cannot start (for\n"
    "example without a display), 2 for a wrong command line.\n"
    "\n"
    "See quorvane(1) for details, and quorvane-cli(1) for the same engine in a terminal.\n";

}  // namespace

CommandLineOutcome read_command_line(const std::vector<std::string_view> &given,
                                     bool drop_process_serial_numbers) {
  std::vector<std::string_view> args;
  // Filtering comes before counting, so a lone "-psn_0_123" opens the window when dropping is on
  // and is an unknown option with status 2 when it is off.
  for (std::string_view arg : given) {
    if (!(drop_process_serial_numbers && arg.starts_with("-psn_"))) args.push_back(arg);
  }
  if (args.empty()) return CommandLineOutcome{.open_window = true};
  // Anything else is refused rather than ignored: a mistyped option should not open a window.
  if (args.size() > 1) {
    // The count is tested before the text, so even "--help --version" is refused.
    return CommandLineOutcome{
        .status = 2, .err = "quorvane: expects at most one option (see quorvane --help)\n"};
  }
  // Fields not named keep their defaults: the window stays closed and the status is 0. The
  // comparison is exact, so "--HELP" falls through to the error below.
  if (args[0] == "--help") return CommandLineOutcome{.out = kHelp};
  if (args[0] == "--version") {
    return CommandLineOutcome{.out = std::string("quorvane (") + kProductName + ") " + kVersion +
                                     "\n"};
  }
  return CommandLineOutcome{
      .status = 2,
      .err = "quorvane: unknown option '" + std::string(args[0]) + "' (see quorvane --help)\n"};
}

}  // namespace qvn::lib
