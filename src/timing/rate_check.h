// The "rate steady" verdict line of a mouse, from its whole run's interval figures.
#pragma once

#include "diagnostics/check_line.h"
#include "timing/interval_stats.h"

namespace qvn::report_timing {

// Delayed reports are a fault only well beyond what healthy mice show (a wireless link or a
// busy host delays a few in a hundred): more than this share of the intervals, and at least
// kLateFaultCount of them, so that a handful in a short run never decides.
inline constexpr double kLateFaultPct = 10.0;
inline constexpr uint64_t kLateFaultCount = 20;

// NOT RUN without a named rate (no reports, or too few); FAULT for a late share as above;
// PASS otherwise. Skipped polls (the mouse had nothing to send) never fault.
diagnostics::CheckLine rate_check(const IntervalSummary &summary);

}  // namespace qvn::report_timing
