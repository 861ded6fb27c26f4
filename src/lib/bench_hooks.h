// Instrumentation for the command round-trip benchmark; compiled only with QVN_BENCH_HOOKS.
#pragma once

#include "lib/app.h"

namespace qvn::lib {

// Adds a measuring script to the page and two commands for it: one that puts motion points
// into the capture state before a measured call, one that prints the result on stdout.
void install_bench_hooks(RunParts &parts);

}  // namespace qvn::lib
