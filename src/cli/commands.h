// Every command of quorvane-cli, in the order the help lists them.
#pragma once

#include <vector>

#include "cli/command_line.h"

namespace qvn::cli {

const std::vector<const Command *> &all_commands();

}  // namespace qvn::cli
