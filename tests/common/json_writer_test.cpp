// The JSON writer: the number forms, string escapes, and long documents written with no care
// for the writer's chunk, read back by an independent JSON reader.
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace qvn {
namespace {

TEST(JsonWriter, NumbersAreShortestRoundTripWithWholeNumbersKeepingFraction) {
  struct Case {
    double value;
    const char *text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {99.8, "99.8"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {33.3, "33.3"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {123456789012.0, "123456789012.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case &c : cases) {
    std::string out;
    {
      JsonWriter w(out);
      w.number(c.value);
    }
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << out;
      EXPECT_EQ(nlohmann::json::parse(out).get<double>(), c.value) << out;
    }
  }
}

TEST(JsonWriter, StringsAreEscaped) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\"b\\c\n\x01", R"("a\"b\\c\u000a\u0001")"},
      // DEL and the C1 controls as UTF-8; the characters around them stay as they are.
      {"x\x7fy\xc2\x85z\xc2\x9f", R"("x\u007fy\u0085z\u009f")"},
      {"\xc2\xa0\xc3\xa9\xc2", "\"\xc2\xa0\xc3\xa9\xc2\""},  // NBSP, é, a lone lead byte
  };
  for (const Case &c : cases) {
    std::string out;
    {
      JsonWriter w(out);
      w.string(c.in);
    }
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Far more than one chunk of every kind of write in a row: each write makes its own room.
TEST(JsonWriter, LongRunsOfWritesSpanManyChunks) {
  constexpr int kItems = 20000;
  const std::string text(20000, 'q');  // longer than the writer's chunk
  std::string out;
  {
    JsonWriter w(out);
    w.lit("[");
    for (int i = 0; i < kItems; ++i) {
      if (i != 0) w.lit(",");
      switch (i % 5) {
        case 0: w.i64(std::numeric_limits<int64_t>::min()); break;
        case 1: w.u64(std::numeric_limits<uint64_t>::max()); break;
        case 2: w.number(-1.2345678901234567e-300); break;
        case 3: w.string(i % 1000 == 3 ? text : "\x01"); break;
        default: w.boolean(true); break;
      }
    }
    w.lit("]");
  }
  const auto doc = nlohmann::json::parse(out);
  ASSERT_EQ(doc.size(), size_t{kItems});
  for (int i = 0; i < kItems; ++i) {
    switch (i % 5) {
      case 0: EXPECT_EQ(doc[i].get<int64_t>(), std::numeric_limits<int64_t>::min()); break;
      case 1: EXPECT_EQ(doc[i].get<uint64_t>(), std::numeric_limits<uint64_t>::max()); break;
      case 2: EXPECT_EQ(doc[i].get<double>(), -1.2345678901234567e-300); break;
      case 3: EXPECT_EQ(doc[i].get<std::string>(), i % 1000 == 3 ? text : "\x01"); break;
      default: EXPECT_TRUE(doc[i].get<bool>()); break;
    }
  }
}

}  // namespace
}  // namespace qvn
