// The window program's command line: it opens its window when given none, and knows only
// --help and --version besides.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvn::lib {

struct CommandLineOutcome {
  bool open_window = false;  // no arguments: start as always
  int status = 0;            // otherwise exit with this status
  std::string out;           // ... after writing this to standard output
  std::string err;           // ... and this to standard error
};

// `args` excludes the program name.
CommandLineOutcome read_command_line(const std::vector<std::string_view> &args);

}  // namespace qvn::lib
