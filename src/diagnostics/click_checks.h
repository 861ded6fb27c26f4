// The verdict lines of a mouse's switches and wheel, from its chatter and reversal figures.
#pragma once

#include <array>
#include <cstdint>

#include "diagnostics/check_line.h"
#include "diagnostics/diagnostics.h"

namespace qvn::diagnostics {

// "switches": FAULT when any button bounced (a press right after its release, which a desktop
// reads as a double click), PASS when buttons were pressed without one, NOT RUN without presses.
CheckLine switches_check(const DeviceDiagnostics &d, double threshold_ms);

// "wheel": FAULT when a step went against the run around it, PASS when the wheel turned without
// one, NOT RUN when it made no whole step (saying so in a high-resolution wheel's units when it
// moved by `parts`, per axis, short of one).
CheckLine wheel_check(const DeviceDiagnostics &d, const std::array<int64_t, 2> &parts = {});

// The line of a check whose input this mouse never gave (no device-level records).
CheckLine not_read_check(const char *check_en, const char *check_zh);

}  // namespace qvn::diagnostics
