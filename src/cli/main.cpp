// quorvane-cli: the capture engine and the DPI monitor in a terminal, for machines without a
// desktop, sessions over SSH and bug reports. Each command declares itself in its own file;
// this only hands the command line to them.
//
// Exit status: 0 the command did its job; 1 it could not (nothing read, no port found where one
// was asked for, an unreadable file, a device that cannot be opened, no HID library); 2 the
// command line or a replay file is wrong.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

// `quorvane-cli --manual-page TEMPLATE`, for the build: the manual page made from the template
// and the commands' tables. Not in the help, since no user needs it.
int write_manual(const std::string &template_path) {
  std::ifstream in(template_path);
  if (!in) {
    std::fprintf(stderr, "quorvane-cli: cannot read %s\n", template_path.c_str());
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::cout << qvn::cli::render_manual(text.str(), qvn::cli::all_commands());
  return std::cout.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = args.size() == 2 && args[0] == "--manual-page"
                         ? write_manual(args[1])
                         : qvn::cli::run_command(qvn::cli::all_commands(), args);
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // The capture and DPI threads of `watch` run until the process ends and may still log;
  // ending without static destructors keeps them from meeting torn-down globals.
  std::_Exit(status);
}
