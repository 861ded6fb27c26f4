// Instrumentation for the end-to-end test of the command bridge; compiled only into the
// test-only program quorvane_probe, never into the product.
#pragma once

#include "lib/app.h"

namespace qvn::lib {

// Adds a script that exercises window.quorvane.invoke and the asset scheme from the page and
// reports what it saw through `qvn_probe_report`, which prints "probe {json}" on stdout.
void install_probe_hooks(RunParts &parts);

}  // namespace qvn::lib
