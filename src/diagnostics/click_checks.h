// The verdict lines of a mouse's switches and wheel, from its chatter and reversal figures.
#pragma once

#include "diagnostics/check_line.h"
#include "diagnostics/diagnostics.h"

namespace qvn::diagnostics {

// "switches": FAULT when any button bounced (a press right after its release, which a desktop
// reads as a double click), PASS when buttons were pressed without one, NOT RUN without presses.
CheckLine switches_check(const DeviceDiagnostics &d, double threshold_ms);

// "wheel": FAULT when a step went against the run around it, PASS when the wheel turned without
// one, NOT RUN when it did not turn.
CheckLine wheel_check(const DeviceDiagnostics &d);

// The line of a check whose input this mouse never gave (no device-level records).
CheckLine not_read_check(const char *check_en, const char *check_zh);

}  // namespace qvn::diagnostics
