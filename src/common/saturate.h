// Integer arithmetic and conversions held within their type's range, without undefined
// behaviour at the edges.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// An integer held within To's range instead of wrapping when it is converted.
template <class To, class From>
To saturating_cast(From v) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>,
                "saturating_cast converts between integer types");
  // Compared through intmax_t and uintmax_t by hand (std::cmp_less is missing from the oldest
  // macOS libc++ we build with).
  using Limits = std::numeric_limits<To>;
  if constexpr (std::is_signed_v<From>) {
    if (v < 0) {
      if constexpr (!std::is_signed_v<To>) {
        return 0;
      } else {
        return static_cast<intmax_t>(v) < static_cast<intmax_t>(Limits::min()) ? Limits::min()
                                                                               : static_cast<To>(v);
      }
    }
  }
  if (static_cast<uintmax_t>(v) > static_cast<uintmax_t>(Limits::max())) return Limits::max();
  return static_cast<To>(v);
}

// |v| as the unsigned type of the same width, so that the most negative value has one too
// (INT64_MIN gives 2^63).
template <class T>
std::make_unsigned_t<T> magnitude(T v) {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T>, "magnitude of a signed integer");
  using U = std::make_unsigned_t<T>;
  return v < 0 ? U{0} - static_cast<U>(v) : static_cast<U>(v);
}

// |v| held within T's range: the most negative value gives the largest.
template <class T>
T saturating_abs(T v) {
  return saturating_cast<T>(magnitude(v));
}

// A time in nanoseconds held within ±2^62 (146 years either side of its clock's zero), so that
// the difference of any two such times fits in int64_t: a recording carries whatever stamps its
// file says, and a live clock never comes near these bounds.
inline constexpr int64_t kMinTimeNs = std::numeric_limits<int64_t>::min() / 2;
inline constexpr int64_t kMaxTimeNs = std::numeric_limits<int64_t>::max() / 2;
inline int64_t bounded_time_ns(int64_t t) { return std::clamp(t, kMinTimeNs, kMaxTimeNs); }

}  // namespace qvn
