// The shortest text that reads back as the same double, byte for byte as the plain
// std::to_chars(first, last, double) overload writes it, for C++ libraries that lack that
// overload: Apple's libc++ ships it only from macOS 13.3, and the program runs from macOS 12.
// Elsewhere JsonWriter keeps std::to_chars; tests compare the two over many values.
//
// How: the C library's "%.*e" gives the correctly rounded decimal of any length; the shortest
// length that reads back through strtod is found by bisection (reading back is monotonic in the
// length), then the text takes std::to_chars's form: plain when that is no longer than the
// scientific form, whole numbers in plain form with all their exact digits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Whether the C++ library's std::to_chars(double) may be called at all for this target.
#if defined(__APPLE__) && defined(__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__) && \
    __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ < 130300
#define QVN_DOUBLE_TO_CHARS_AVAILABLE 0
#else
#define QVN_DOUBLE_TO_CHARS_AVAILABLE 1
#endif

#if defined(QVN_FORCE_SHORTEST_DOUBLE_FALLBACK) || !QVN_DOUBLE_TO_CHARS_AVAILABLE
#define QVN_SHORTEST_DOUBLE_FALLBACK 1
#else
#define QVN_SHORTEST_DOUBLE_FALLBACK 0
#endif

namespace qvn {

// Room that shortest_double_chars may use: a sign, 17 digits, a point and "e-308" take 24.
inline constexpr size_t kShortestDoubleMax = 32;

namespace shortest_double_detail {

// value = digits × 10^exponent, with `count` significant digits.
struct Decimal {
  uint64_t digits = 0;
  int exponent = 0;
  int count = 0;
};

// The correctly rounded `count`-digit decimal of a positive finite value. Only digits are
// read from the C library's text, so the locale's decimal point does not matter.
inline Decimal rounded(double value, int count) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*e", count - 1, value);
  Decimal d;
  const char *p = text;
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits = d.digits * 10 + static_cast<uint64_t>(*p - '0');
  }
  d.count = count;
  d.exponent = (*p == 'e' ? static_cast<int>(std::strtol(p + 1, nullptr, 10)) : 0) - (count - 1);
  return d;
}

inline uint64_t power10(int n) {
  uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The next `count`-digit decimal above (step +1) or below (step -1).
inline Decimal neighbour(Decimal d, int step) {
  if (step > 0) {
    if (++d.digits == power10(d.count)) {
      d.digits /= 10;
      ++d.exponent;
    }
  } else if (d.digits-- == power10(d.count - 1)) {
    d.digits = d.digits * 10 + 9;  // 1000 × 10^e down to 9999 × 10^(e-1)
    --d.exponent;
  }
  return d;
}

// Whether the decimal reads back as exactly `value` (no decimal point: locale-independent).
inline bool reads_back(const Decimal &d, double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(d.digits),
                d.exponent);
  return std::strtod(text, nullptr) == value;
}

// The decimal of the shortest length that reads back; of those, the nearest to the value.
// At a power of two the interval that reads back is lopsided, so when the nearest decimal of
// a length misses it, the one on the other side of the value may still hit it.
inline bool shortest_of_length(double value, int count, Decimal &out) {
  const Decimal nearest = rounded(value, count);
  for (const Decimal &d : {nearest, neighbour(nearest, 1), neighbour(nearest, -1)}) {
    if (reads_back(d, value)) {
      out = d;
      return true;
    }
  }
  return false;
}

inline Decimal shortest(double value) {
  Decimal best;
  shortest_of_length(value, 17, best);  // 17 digits always read back
  int lo = 1, hi = 17;                  // the answer's length lies in [lo, hi]
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    Decimal d;
    if (shortest_of_length(value, mid, d)) {
      best = d;
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  while (best.count > 1 && best.digits % 10 == 0) {
    best.digits /= 10;
    ++best.exponent;
    --best.count;
  }
  return best;
}

}  // namespace shortest_double_detail

// Writes the text of a finite `value` at `first` (at most kShortestDoubleMax characters) and
// answers its end.
inline char *shortest_double_chars(char *first, double value) {
  using namespace shortest_double_detail;
  char *p = first;
  if (std::signbit(value)) {
    *p++ = '-';
    value = -value;
  }
  if (value == 0) {
    *p++ = '0';
    return p;
  }
  const Decimal d = shortest(value);
  char digits[24];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(d.digits));
  const int scientific_exponent = d.exponent + d.count - 1;
  const int exponent_digits = std::abs(scientific_exponent) >= 100 ? 3 : 2;
  const int scientific_length = d.count + (d.count > 1 ? 1 : 0) + 2 + exponent_digits;
  int plain_length;
  if (d.exponent >= 0) {
    plain_length = d.count + d.exponent;
  } else if (scientific_exponent >= 0) {
    plain_length = d.count + 1;
  } else {
    plain_length = d.count + 1 - scientific_exponent;
  }

  if (plain_length > scientific_length) {
    // d[.ddd]e±XX
    *p++ = digits[0];
    if (d.count > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<size_t>(d.count - 1));
      p += d.count - 1;
    }
    *p++ = 'e';
    *p++ = scientific_exponent < 0 ? '-' : '+';
    p += std::snprintf(p, 8, "%0*d", exponent_digits, std::abs(scientific_exponent));
  } else if (d.exponent >= 0) {
    // A whole number: all its exact digits, as the nearest text of this length.
    char whole[kShortestDoubleMax];
    const int n = std::snprintf(whole, sizeof whole, "%.0f", value);
    std::memcpy(p, whole, static_cast<size_t>(n));
    p += n;
  } else if (scientific_exponent >= 0) {
    const int before = scientific_exponent + 1;
    std::memcpy(p, digits, static_cast<size_t>(before));
    p += before;
    *p++ = '.';
    std::memcpy(p, digits + before, static_cast<size_t>(d.count - before));
    p += d.count - before;
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > scientific_exponent; --i) *p++ = '0';
    std::memcpy(p, digits, static_cast<size_t>(d.count));
    p += d.count;
  }
  return p;
}

}  // namespace qvn
