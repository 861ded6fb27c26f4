/*
 * Collects the address of each command's single object, got through its accessor function, into
 * one list that callers share by reference.
 */
#include "cli/commands.h"

namespace qvn::cli {

// Each defined in its own file, beside the command's run.
const Command &ports_command();
const Command &decode_command();
const Command &descriptor_command();
const Command &watch_command();
const Command &replay_command();
const Command &rate_command();
const Command &clicks_command();
const Command &cpi_command();
const Command &report_command();
const Command &sensor_command();

const std::vector<const Command *> &all_commands() {
  // Filled at the first call, not at program start, so it does not depend on the order in which
  // files initialise their statics.
  static const std::vector<const Command *> commands = {
      &ports_command(),  &decode_command(), &descriptor_command(), &watch_command(),
      &replay_command(), &rate_command(),   &clicks_command(),     &cpi_command(),
      &report_command(), &sensor_command(),
  };
  return commands;
}

}  // namespace qvn::cli
