// Integer conversions held within their type's range.
#include "common/saturate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qvn {
namespace {

TEST(Saturate, ConversionsHoldAtTheEdgesOfTheirType) {
  constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
  constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
  constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
  // saturating_cast, across signedness and widths.
  EXPECT_EQ(saturating_cast<int32_t>(int64_t{5'000'000'000}), kI32Max);
  EXPECT_EQ(saturating_cast<int32_t>(int64_t{-5'000'000'000}), kI32Min);
  EXPECT_EQ(saturating_cast<int32_t>(int64_t{-7}), -7);
  EXPECT_EQ(saturating_cast<uint32_t>(int64_t{-1}), 0u);
  EXPECT_EQ(saturating_cast<int64_t>(std::numeric_limits<uint64_t>::max()),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturating_cast<uint8_t>(uint64_t{300}), 255);
  // magnitude: the most negative value has one too.
  EXPECT_EQ(magnitude(kI64Min), uint64_t{1} << 63);
  EXPECT_EQ(magnitude(int32_t{-3}), 3u);
  EXPECT_EQ(magnitude(int64_t{0}), 0u);
  // saturating_abs: that one is held at the largest.
  EXPECT_EQ(saturating_abs(kI32Min), kI32Max);
  EXPECT_EQ(saturating_abs(int32_t{-12}), 12);
  // saturating_add of counters stops at the top.
  EXPECT_EQ(saturating_add(std::numeric_limits<uint64_t>::max() - 1, uint64_t{5}),
            std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace qvn
