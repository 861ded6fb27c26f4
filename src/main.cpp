#include <cstdio>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "lib/command_line.h"

int main(int argc, char **argv) {
  const qvn::lib::CommandLineOutcome command_line =
      qvn::lib::read_command_line(argc > 1 ? std::vector<std::string_view>(argv + 1, argv + argc)
                                          : std::vector<std::string_view>{});
  if (!command_line.open_window) {
    std::fputs(command_line.out.c_str(), stdout);
    std::fputs(command_line.err.c_str(), stderr);
    return command_line.status;
  }
  qvn::lib::run();
}
