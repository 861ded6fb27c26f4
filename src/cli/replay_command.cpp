// `quorvane-cli replay`: its table, from which its parser, help and manual entry are made, and
// its run.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/command_line.h"
#include "cli/replay.h"

namespace qvn::cli {

namespace {

// Filled by the argument function in the table below and then handed to run.
struct ReplayOptions {
  std::string file;  // "-": standard input
};

// Picks the input stream and leaves the rest to run_replay, whose exit status it passes on
// unchanged.
int run(const ReplayOptions &options) {
  const std::string &name = options.file;
  // Tested before any file is opened, so a file really named - has to be given as ./-.
  if (name == "-") return run_replay(std::cin, std::cout, std::cerr);
  std::ifstream file(name);
  // Without this check a missing file would look like an empty replay: read_line would meet the
  // end at once and run_replay would answer 0.
  if (!file) return failure("replay", "cannot read " + name + ": " + std::strerror(errno));
  // A folder opens, and then reads as an empty file.
  if (struct stat info{}; ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // EISDIR is named directly because opening the folder and stat both succeeded, so errno holds
    // no reason to report.
    return failure("replay", "cannot read " + name + ": " + std::strerror(EISDIR));
  }
  return run_replay(file, std::cout, std::cerr);
}

}  // namespace

// The table is a function-local static: it is built on the first call, and later calls return the
// same object, so the reference stays valid until the program's static objects are destroyed.
const Command &replay_command() {
  static const Command command = make_command<ReplayOptions>({
      "replay",
      "run a recorded session through the engine",
      {
          {"",
           "Runs a replay file through the engine without any platform and prints, for "
           "every snapshot line, the snapshot JSON exactly as get_capture_snapshot answers "
           "it, or its error text as a JSON string. One JSON object per line (blank lines "
           "are skipped; none longer than 1 MiB):"},
          {"{\"event\":{\"kind\":6,\"button\":0,\"value\":0,\"timestamp\":0,\"x\":10.5,\"y\":-3,"
           "\"dx\":1,\"dy\":0}}",
           "a native event: kind 3 button, 4 wheel, 5 side wheel, 6 motion, 7 a report's own "
           "counts (dx, dy) as the mouse sent them; missing fields 0"},
          {"{\"snapshot\":{\"t_ns\":N,\"reports\":N,\"access\":N,\"window\":[X,Y],\"scale\":S}}",
           "a snapshot at t_ns; \"window_error\":\"TEXT\" or \"scale_error\":\"TEXT\" make the "
           "window query fail; \"access_reason\":N (1 no mouse, 2 mouse nodes unreadable, 3 no "
           "display, 4 no Input Monitoring) says why access is what it is"},
          {"{\"enable\":true|false}  {\"clear\":true}", "the engine switched on or off, cleared"},
          {"{\"dpi\":{\"publish\":N}}  {\"dpi\":\"clear\"}  {\"dpi\":{\"connected\":true|false}}",
           "the DPI state's operations"},
          {"{\"timing\":{\"now_ns\":N,\"reports\":[{\"device\":\"D\",\"t_ns\":[N,...]},"
           "{\"device\":\"D\",\"gone\":true}]}}",
           "report times per mouse (ns since the start); prints the {\"report_timing\":...} "
           "lines of the windows that closed by now_ns"},
          {"", "A bad line stops the replay with exit status 2 and a message naming the line."},
      },
      {},
      ArgumentsInfo{"FILE|-", "the replay file; - reads standard input", 1, 1},
      {
          {{"replay", "session.replay"},
           "the snapshots of a session recorded with watch --record, with no mouse attached"},
      },
      [](ReplayOptions &options,
         const std::vector<std::string> &arguments) -> std::optional<std::string> {
        // Copies the argument as typed, so - reaches run untouched. at(0) throws on an empty list,
        // so the function relies on the argument having been supplied.
        options.file = arguments.at(0);
        return std::nullopt;
      },
      run,
  });
  return command;
}

}  // namespace qvn::cli
