// Numbers for pictures: a value with at most a few decimals, trailing zeros dropped, written
// without printf (which dominates the time to write a plot of many thousands of points).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qvn {

// `value` rounded to `decimals` decimals (half away from zero), trailing zeros and a bare point
// dropped; "-0" is "0", and anything not finite is "0". Values beyond what an integer of that
// many decimals holds, or more than six decimals, go through printf.
inline void append_fixed(std::string &out, double value, int decimals) {
  if (!std::isfinite(value)) {
    out += '0';
    return;
  }
  static constexpr int64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (decimals < 0 || decimals > 6 || std::fabs(value) * static_cast<double>(kScale[6]) >= 9e15) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals < 0 ? 0 : decimals, value);
    std::string s = buffer;
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    out += s == "-0" ? "0" : s;
    return;
  }
  int64_t scaled = std::llround(value * static_cast<double>(kScale[decimals]));
  if (scaled == 0) {
    out += '0';
    return;
  }
  if (scaled < 0) {
    out += '-';
    scaled = -scaled;
  }
  const int64_t whole = scaled / kScale[decimals];
  int64_t fraction = scaled % kScale[decimals];
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, whole).ptr;
  out.append(buffer, end);
  if (fraction == 0) return;
  int digits = decimals;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  out += '.';
  end = std::to_chars(buffer, buffer + sizeof buffer, fraction).ptr;
  out.append(static_cast<size_t>(digits - (end - buffer)), '0');
  out.append(buffer, end);
}

inline std::string fixed_number(double value, int decimals) {
  std::string out;
  append_fixed(out, value, decimals);
  return out;
}

}  // namespace qvn
