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

// Launch Services may pass "-psn_0_NNN" (the process serial number) when it starts a copied or
// downloaded app for the first time; on macOS such arguments are not the user's and are dropped.
#ifdef __APPLE__
inline constexpr bool kDropProcessSerialNumbers = true;
#else
inline constexpr bool kDropProcessSerialNumbers = false;
#endif

// `given` excludes the program name.
CommandLineOutcome read_command_line(const std::vector<std::string_view> &given,
                                     bool drop_process_serial_numbers = kDropProcessSerialNumbers);

}  // namespace qvn::lib
