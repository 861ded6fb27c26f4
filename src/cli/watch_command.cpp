// `quorvane-cli watch`: its table, from which its parser, help and manual entry are made.
#include "cli/command_line.h"
#include "cli/watch.h"

namespace qvn::cli {

// Describes the watch subcommand as data and ties it to run_watch through WatchOptions. Each
// option entry points at the member of that struct it belongs to, and run_watch takes the same
// struct, so a new option needs a member there, an entry here and code in run_watch that reads it.
// With "watch --seconds 10", seconds is meant to hold 10 while json keeps its default false and
// record_path stays empty. The rates quoted in the help text are plain prose, so they must be
// edited by hand whenever run_watch changes its timing.
const Command &watch_command() {
  static const Command command = make_command<WatchOptions>({
      "watch",
      "the live engine: rate, DPI, buttons, wheels, position",
      {
          {"",
           "Runs the capture engine on the real input (X11 on Linux, the event tap on macOS) and the DPI monitor, takes "
           "a snapshot 60 times a second (window at 0,0, scale 1) and prints every 100 ms a "
           "status line: report rate, polling rate, stability, DPI and connection, button "
           "presses/releases (* = held), wheel totals, position and maxima, permission. "
           "Holding both main buttons and releasing them clears, as in the window. The DPI "
           "monitor's lines go to standard error."},
      },
      {
          seconds_option<WatchOptions>(&WatchOptions::seconds, "stop after N seconds",
                                       "until Ctrl-C"),
          json_option<WatchOptions>(&WatchOptions::json,
                                    "print every snapshot as JSON, one per line, instead of "
                                    "status lines; between them, once a second per moving "
                                    "mouse, its report timing as {\"report_timing\":{...}} with "
                                    "the figures of quorvane-cli rate --json"),
          path_option<WatchOptions>(
              "--record", "FILE", &WatchOptions::record_path,
              "write everything that reached the engine as a replay file; "
              "it replaces an existing FILE only when the run ends well "
              "(Ctrl-C, SIGTERM, a hang-up and a reader closing standard output end it well) and some input "
              "reached the engine (pointer access, reports or a DPI "
              "port), and never otherwise; a symbolic link of another "
              "user is not followed"),
      },
      std::nullopt,
      {
          {{"watch", "--seconds", "10"}, "a status line every 100 ms for ten seconds"},
          {{"watch", "--json", "--record", "session.replay"},
           "every snapshot as JSON, and a replay file of the session"},
      },
      nullptr,
      run_watch,
  });
  // The function-local static is built on the first call, once even if several threads arrive
  // together, so every call returns the same object and the reference holds until static
  // destruction at exit.
  return command;
}

}  // namespace qvn::cli
