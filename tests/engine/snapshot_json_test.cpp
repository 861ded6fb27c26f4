// The snapshot's JSON text: a golden document with every key, the number forms, and a large
// random document read back by an independent JSON reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/snapshot.h"

namespace qvn {
namespace {

// 2^64 - 1 is beyond a signed 64-bit integer and beyond what a double holds exactly, so it exposes
// a writer that passes counts through either.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();

TEST(SnapshotJsonTest, FullSnapshotGolden) {
  CaptureSnapshot s;
  // The int32_t limits sit in different fields of the first point, so each must be written with
  // its sign and all its digits.
  s.points = {
      PointDelta{-5, kI32Max, kI32Min, 0, ButtonState{true, false, false, false, true}},
      PointDelta{1, -1, 1440, -900, ButtonState{}},
  };
  s.polling_rate = 1000;
  s.observed_rate = 998;
  s.stability = 99.8;
  s.active = true;
  s.window_x = -2;
  s.window_y = 3;
  s.scale_factor = 1.0;
  // The flags run left, middle, right, x1, x2, so the second one is the middle button.
  s.metrics.buttons = ButtonState{false, true, false, false, false};
  // Almost every count differs from the others, so a value written under a neighbour's key changes
  // the text.
  s.metrics.button_counts = ButtonCounts{kU64Max, 1, 2, 3, 4, 5, 6, 7, 8, kU64Max - 1};
  s.metrics.position = {-300, kI32Max};
  s.metrics.max_x = 300;
  s.metrics.max_y = kI32Max;
  s.metrics.wheel_delta = -9999;
  s.metrics.wheel_up_count = kU64Max;
  s.metrics.wheel_down_count = 0;
  s.metrics.side_wheel_delta = 9999;
  s.metrics.side_wheel_left_count = 12;
  s.metrics.side_wheel_right_count = 34;
  s.clear_signal = kU64Max;
  s.dpi = 65535;
  s.dpi_connected = true;
  s.capture_permission = "granted";
  // An entry is written because its count is not zero; a shortest time of 0.0 is a real
  // measurement and must not hide it. The three entries with no bounces are left out of the array.
  s.bounces[0] = {2, 0.0};         // left: a whole-ms clock stamped release and press alike
  s.bounces[4] = {kU64Max, 4.75};  // x2
  // The lowest int64_t has no positive counterpart, so a writer that negates first and then prints
  // digits would fail here.
  s.device_counts = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  s.capture_access_reason = "nodes_unreadable";

  // The text is compact, without spaces, and its key order is part of what is compared. The
  // coordinate space is not set above and comes from the snapshot itself. Whole doubles keep their
  // decimal, as in 1.0.
  const std::string expected =
      R"({"points":[)"
      R"({"dx":-5,"dy":2147483647,"screen_x":-2147483648,"screen_y":0,)"
      R"("buttons":{"left":true,"middle":false,"right":false,"x1":false,"x2":true}},)"
      R"({"dx":1,"dy":-1,"screen_x":1440,"screen_y":-900,)"
      R"("buttons":{"left":false,"middle":false,"right":false,"x1":false,"x2":false}}],)"
      R"("polling_rate":1000,"observed_rate":998,"stability":99.8,"active":true,)"
      R"("window_x":-2,"window_y":3,"scale_factor":1.0,)"
      R"("metrics":{"buttons":{"left":false,"middle":true,"right":false,"x1":false,"x2":false},)"
      R"("button_counts":{"left_down":18446744073709551615,"left_up":1,"middle_down":2,)"
      R"("middle_up":3,"right_down":4,"right_up":5,"x1_down":6,"x1_up":7,"x2_down":8,)"
      R"("x2_up":18446744073709551614},)"
      R"("position":[-300,2147483647],"max_x":300,"max_y":2147483647,"wheel_delta":-9999,)"
      R"("wheel_up_count":18446744073709551615,"wheel_down_count":0,"side_wheel_delta":9999,)"
      R"("side_wheel_left_count":12,"side_wheel_right_count":34},)"
      R"("clear_signal":18446744073709551615,"dpi":65535,"dpi_connected":true,)"
      R"("capture_permission":"granted","coordinate_space":"quartz",)"
      R"("button_bounces":[{"button":"left","count":2,"shortest_ms":0.0},)"
      R"({"button":"x2","count":18446744073709551615,"shortest_ms":4.75}],)"
      R"("device_counts":{"dx":-9223372036854775808,"dy":9223372036854775807},)"
      R"("capture_access_reason":"nodes_unreadable"})";
  EXPECT_EQ(encode_snapshot_json(s), expected);
}

TEST(SnapshotJsonTest, EmptySnapshotGoldenWithNullDpi) {
  // A default snapshot still writes every key: empty lists as [], a missing DPI or access reason
  // as null, and the scale factor as 1.0 rather than 0.
  const std::string expected =
      R"({"points":[],"polling_rate":0,"observed_rate":0,"stability":0.0,"active":false,)"
      R"("window_x":0,"window_y":0,"scale_factor":1.0,)"
      R"("metrics":{"buttons":{"left":false,"middle":false,"right":false,"x1":false,"x2":false},)"
      R"("button_counts":{"left_down":0,"left_up":0,"middle_down":0,"middle_up":0,"right_down":0,)"
      R"("right_up":0,"x1_down":0,"x1_up":0,"x2_down":0,"x2_up":0},)"
      R"("position":[0,0],"max_x":0,"max_y":0,"wheel_delta":0,"wheel_up_count":0,)"
      R"("wheel_down_count":0,"side_wheel_delta":0,"side_wheel_left_count":0,)"
      R"("side_wheel_right_count":0},)"
      R"("clear_signal":0,"dpi":null,"dpi_connected":true,)"
      R"("capture_permission":"unknown","coordinate_space":"quartz","button_bounces":[],)"
      R"("device_counts":{"dx":0,"dy":0},"capture_access_reason":null})";
  CaptureSnapshot s;
  s.dpi_connected = true;  // connected without a value still writes null
  EXPECT_EQ(encode_snapshot_json(s), expected);

  // The appending form adds to what the buffer holds.
  std::string out = "x";
  // The buffer must not be cleared first, so the x in front has to survive.
  encode_snapshot_json(s, out);
  EXPECT_EQ(out, "x" + expected);
}

// Many points (the writer flushes its chunk many times over) with extreme values, read back.
TEST(SnapshotJsonTest, LargeRandomSnapshotReadsBackInKeyOrder) {
  // The fixed seed gives the same document on each run, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  // About half of the values are one of the two limits, which random 32-bit numbers would almost
  // never hit; the rest keep the low 32 bits of a draw.
  auto i32 = [&] {
    switch (rng() % 4) {
      case 0: return kI32Min;
      case 1: return kI32Max;
      default: return static_cast<int32_t>(rng());
    }
  };
  CaptureSnapshot s;
  for (int i = 0; i < 8192; ++i) {
    // Braced initialisers are evaluated from left to right, so the draws land in the same fields
    // with every compiler. Each flag makes its own draw and tests one bit of it.
    s.points.push_back(PointDelta{i32(), i32(), i32(), i32(),
                                  ButtonState{bool(rng() & 1), bool(rng() & 2), bool(rng() & 4),
                                              bool(rng() & 8), bool(rng() & 16)}});
  }
  // 12.3 has no exact binary form, so reading back an equal double shows that the text kept enough
  // digits.
  s.stability = 12.3;
  s.metrics.button_counts.x2_up = kU64Max;
  s.metrics.position = {kI32Min, -1};
  // 2^63 is the first value that a signed 64-bit integer cannot hold.
  s.clear_signal = 1ull << 63;

  const std::string text = encode_snapshot_json(s);
  // The ordered variant keeps the keys as they stand in the text; the library's default object
  // type sorts them, which would hide a change of order.
  const auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto &item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "points", "polling_rate", "observed_rate", "stability", "active", "window_x",
                      "window_y", "scale_factor", "metrics", "clear_signal", "dpi", "dpi_connected",
                      "capture_permission", "coordinate_space", "button_bounces", "device_counts",
                      "capture_access_reason"}));
  std::vector<std::string> metric_keys;
  for (const auto &item : doc["metrics"].items()) metric_keys.push_back(item.key());
  EXPECT_EQ(metric_keys,
            (std::vector<std::string>{"buttons", "button_counts", "position", "max_x", "max_y",
                                      "wheel_delta", "wheel_up_count", "wheel_down_count",
                                      "side_wheel_delta", "side_wheel_left_count",
                                      "side_wheel_right_count"}));
  const auto &points = doc["points"];
  // The sizes must agree before the loop indexes the parsed points.
  ASSERT_EQ(points.size(), s.points.size());
  for (size_t i = 0; i < s.points.size(); ++i) {
    const PointDelta &p = s.points[i];
    const auto &j = points[i];
    // Assertions stop at the first wrong point, and the index printed with it tells where the text
    // went astray.
    ASSERT_EQ(j["dx"].get<int32_t>(), p.dx) << i;
    ASSERT_EQ(j["dy"].get<int32_t>(), p.dy) << i;
    ASSERT_EQ(j["screen_x"].get<int32_t>(), p.screen_x) << i;
    ASSERT_EQ(j["screen_y"].get<int32_t>(), p.screen_y) << i;
    const auto &b = j["buttons"];
    // The flags are read by key but assembled in the struct's order, so a pair of swapped names
    // shows up as a difference.
    ASSERT_EQ((ButtonState{b["left"].get<bool>(), b["middle"].get<bool>(), b["right"].get<bool>(),
                           b["x1"].get<bool>(), b["x2"].get<bool>()}),
              p.buttons)
        << i;
  }
  // Exact equality is meant here: the nearest double must come back, not one close to it.
  EXPECT_EQ(doc["stability"].get<double>(), 12.3);
  EXPECT_EQ(doc["metrics"]["button_counts"]["x2_up"].get<uint64_t>(), kU64Max);
  EXPECT_EQ(doc["metrics"]["position"][0].get<int32_t>(), kI32Min);
  EXPECT_EQ(doc["clear_signal"].get<uint64_t>(), 1ull << 63);
}

}  // namespace
}  // namespace qvn
