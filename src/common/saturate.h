// Rounding a double into an integer type without undefined behaviour at the edges.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace qvn {

// Nearest integer, halves away from zero, held within T's range (infinities included);
// NaN gives 0. (A static_assert, not a concept: the oldest macOS libc++ we build with has no
// <concepts>.)
template <class T>
T saturating_round(double v) {
  static_assert(std::is_integral_v<T>, "saturating_round rounds into integer types");
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Both bounds are exact or round outwards as doubles, so the cast below is always in range.
  constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<T>::max());
  if (r <= kLow) return std::numeric_limits<T>::min();
  if (r >= kHigh) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// a + b and a - b, held within T's range instead of wrapping (or, for signed types, being
// undefined).
template <class T>
T saturating_add(T a, T b) {
  static_assert(std::is_integral_v<T>, "saturating_add adds integer types");
  T sum{};
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}
template <class T>
T saturating_sub(T a, T b) {
  static_assert(std::is_integral_v<T>, "saturating_sub subtracts integer types");
  T difference{};
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

}  // namespace qvn
