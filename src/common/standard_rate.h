// The standard polling rates of mice, shared by the capture engine's snapshot and the
// report-timing statistics.
#pragma once

#include <cmath>
#include <cstdint>

namespace qvn {

// The nearest standard polling rate (125 … 8000 Hz); ties go to the lower rate.
inline uint32_t nearest_standard_rate(double rate) {
  static constexpr uint32_t kRates[] = {125, 250, 500, 1000, 2000, 4000, 8000};
  uint32_t best = kRates[0];
  double best_distance = std::fabs(rate - best);
  for (uint32_t candidate : kRates) {
    const double distance = std::fabs(rate - candidate);
    if (distance < best_distance) {  // strictly: a tie keeps the lower rate
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace qvn
