// The to_chars-free double formatting against std::to_chars itself: both must give the same
// bytes for every double, or the snapshot's JSON would differ between systems.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "common/shortest_double.h"

namespace qvn {
namespace {

#if QVN_DOUBLE_TO_CHARS_AVAILABLE
std::string reference(double v) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string fallback(double v) {
  char text[kShortestDoubleMax];
  return std::string(text, shortest_double_chars(text, v));
}

TEST(ShortestDouble, AwkwardValuesMatchToChars) {
  using L = std::numeric_limits<double>;
  // clang-format off: grouped by hand, one kind of awkward value per group.
  const double cases[] = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.1,
      0.2,
      0.3,
      1.0 / 3,
      2.0 / 3,
      99.8,
      33.3,
      100.0,
      123456789012.0,
      L::min(),
      L::denorm_min(),
      L::max(),
      L::epsilon(),
      -L::max(),
      std::nextafter(L::min(), 0.0),
      5e-324,
      1e-323,
      2.2250738585072009e-308,
      9007199254740991.0,
      9007199254740992.0,
      9007199254740993.0,
      0x1p60,
      0x1p63,
      0x1p64,
      0x1p70,
      0x1p-1022,
      0x1p-1074,
      0x1p1023,
      // Where the plain and scientific forms have equal length, and one past either side.
      1e-3,
      1e-4,
      1e4,
      1e5,
      1.234e-6,
      1.234e-7,
      1.234e-8,
      123400000.0,
      1234000000.0,
      1e15,
      1e16,
      1e21,
      1e22,
      1e23,
      1.5e300,
      1e-300,
      9.999999999999999e22,
      1e100,
      1e-100,
      // Powers of two, whose nearest shorter decimal may fall outside the lopsided interval.
      0x1p-1000,
      0x1p-500,
      0x1p-100,
      0x1p-10,
      0x1p10,
      0x1p54,
      0x1p89,
      0x1p100,
      0x1p500,
      0x1p1000,
      // Carries and borrows in the last digit.
      9.5,
      0.95,
      9.999999999999998,
      0.9999999999999999,
      1.0000000000000002,
      999999999999999.9,
      // Window positions and stability values of the kind the snapshot writes.
      1440.0,
      -2.0,
      0.5,
      0.75,
      0.98,
      0.9993,
      1.0 - 1e-9,
      2.0 / 7,
  };
  // clang-format on
  for (double v : cases) {
    EXPECT_EQ(fallback(v), reference(v)) << std::hexfloat << v;
    EXPECT_EQ(fallback(-v), reference(-v)) << std::hexfloat << -v;
  }
}

TEST(ShortestDouble, RandomValuesMatchToChars) {
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> whole(-1 << 20, 1 << 20);
  std::uniform_int_distribution<int> decimals(0, 6);
  int mismatches = 0;
  for (int i = 0; i < 100000 && mismatches < 10; ++i) {
    double v;
    switch (i % 4) {
      case 0:  // any finite bit pattern: every exponent, subnormals included
        do v = std::bit_cast<double>(random());
        while (!std::isfinite(v));
        break;
      case 1:  // short decimals, as coordinates and rates are
        v = whole(random) / std::pow(10.0, decimals(random));
        break;
      case 2:  // ratios in [0, 1], as stability is
        v = unit(random);
        break;
      default:  // large whole numbers, up to where the plain form stops
        v = std::floor(unit(random) * 1e22);
        break;
    }
    const std::string want = reference(v);
    const std::string got = fallback(v);
    if (got != want) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << v << ": " << got << " != " << want;
    }
  }
}

#else
// Apple's libc++ has no std::to_chars(double) for this deployment target, so there is nothing to
// compare against; the Linux build and a newer macOS target run the comparison.
TEST(ShortestDouble, MatchesToChars) {
  GTEST_SKIP() << "std::to_chars(double) is unavailable for this macOS deployment target";
}
#endif

}  // namespace
}  // namespace qvn
