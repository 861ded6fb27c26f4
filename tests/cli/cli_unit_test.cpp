// The pure parts of quorvane-cli: hex arguments, replay lines written and read back, the
// replay's independence from the real clock, and the status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "cli/dpi_tools.h"
#include "cli/hex.h"
#include "cli/progress.h"
#include "cli/record.h"
#include "cli/replay.h"
#include "cli/status.h"

namespace qvn::cli {
namespace {

TEST(HexBytes, PairsWithOptionalSpaces) {
  struct Case {
    const char *text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"06 00 ab", {0x06, 0x00, 0xab}},
      {"0600AB", {0x06, 0x00, 0xab}},
      {"  0600 ab\n", {0x06, 0x00, 0xab}},
      {"", {}},
  };
  for (const auto &c : cases) {
    auto parsed = parse_hex_bytes(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed.value(), c.bytes) << c.text;
  }
  struct Bad {
    const char *text;
    const char *error;
  };
  const Bad bad[] = {
      {"0 6", "odd number of digits in \"0\""},
      {"06 0x10", "'x' is not a hex digit"},
      {"06,00", "',' is not a hex digit"},
      {"06\x01", "byte 1 is not a hex digit"},
  };
  for (const auto &b : bad) {
    auto parsed = parse_hex_bytes(b.text);
    ASSERT_FALSE(parsed) << b.text;
    EXPECT_EQ(parsed.error(), b.error);
  }
  EXPECT_TRUE(looks_like_hex_text("06 01 ff\n"));
  EXPECT_FALSE(looks_like_hex_text(std::string("\x06\x01\xff", 3)));
  EXPECT_FALSE(looks_like_hex_text(" \n"));
}

// What a recorded line reads back as must be the very input it was written from: the
// replay's faithfulness rests on it.
TEST(RecordLines, EventsReadBackBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const NativeMouseEvent events[] = {
      {6, 0, 0, 123456789, 10.5, -3.0, 1, 0},
      {6, 0, 0, 0, 0.1, -300.4, std::numeric_limits<int32_t>::min(),
       std::numeric_limits<int32_t>::max()},
      {6, 0, 0, 0, 1e12, 5e-324, 1, 1},
      {6, 0, 0, 0, nan, std::numeric_limits<double>::infinity(), 1, 1},
      {3, 5, 1, std::numeric_limits<uint64_t>::max(), 0, 0, 0, 0},
      {4, 0, std::numeric_limits<int64_t>::min(), 0, 0, 0, 0, 0},
      {std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max(),
       std::numeric_limits<int64_t>::max(), 0, 0, 0, 0, 0},
  };
  for (const auto &e : events) {
    std::string line;
    append_event_line(line, e);
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    auto step = parse_replay_line(line);
    ASSERT_TRUE(step) << line << ": " << step.error();
    const auto &back = std::get<NativeMouseEvent>(*step.value());
    EXPECT_EQ(back.kind, e.kind) << line;
    EXPECT_EQ(back.button, e.button) << line;
    EXPECT_EQ(back.value, e.value) << line;
    EXPECT_EQ(back.timestamp, e.timestamp) << line;
    EXPECT_EQ(back.dx, e.dx) << line;
    EXPECT_EQ(back.dy, e.dy) << line;
    // Non-finite coordinates come back as NaN; the engine makes 0 of every non-finite one.
    for (auto [written, read] : {std::pair{e.x, back.x}, std::pair{e.y, back.y}}) {
      if (std::isfinite(written)) {
        EXPECT_EQ(read, written) << line;
      } else {
        EXPECT_TRUE(std::isnan(read)) << line;
      }
    }
  }
}

TEST(RecordLines, SnapshotInputsReadBack) {
  const Instant start = Instant{} + std::chrono::seconds(1000);
  SnapshotInputs in;
  in.now = start + std::chrono::nanoseconds(16'666'667);
  in.report_count = std::numeric_limits<uint64_t>::max();
  in.access_status = -7;
  in.inner_position = std::pair<int32_t, int32_t>{-3, 2147483647};
  in.scale_factor = 1.25;
  SnapshotInputs failing = in;
  failing.inner_position = make_error("no \"window\"\n\tat all");
  failing.scale_factor = make_error("gone");
  failing.access_reason = 2;  // why access is what it is travels with the snapshot

  for (const SnapshotInputs &written : {in, failing}) {
    std::string line;
    append_snapshot_line(line, written, start);
    line.pop_back();
    auto step = parse_replay_line(line);
    ASSERT_TRUE(step) << line << ": " << step.error();
    const auto &back = std::get<SnapshotInputs>(*step.value());
    EXPECT_EQ(back.now - Instant{}, written.now - start) << line;
    EXPECT_EQ(back.report_count, written.report_count);
    EXPECT_EQ(back.access_status, written.access_status);
    EXPECT_EQ(back.access_reason, written.access_reason) << line;
    EXPECT_EQ(line.find("access_reason") != std::string::npos, written.access_reason != 0) << line;
    ASSERT_EQ(back.inner_position.ok(), written.inner_position.ok()) << line;
    if (written.inner_position) {
      EXPECT_EQ(back.inner_position.value(), written.inner_position.value());
    } else {
      EXPECT_EQ(back.inner_position.error(), written.inner_position.error());
    }
    ASSERT_EQ(back.scale_factor.ok(), written.scale_factor.ok()) << line;
    if (written.scale_factor) {
      EXPECT_EQ(back.scale_factor.value(), written.scale_factor.value());
    } else {
      EXPECT_EQ(back.scale_factor.error(), written.scale_factor.error());
    }
  }
}

std::vector<std::string> replay_lines(Replayer &replayer, const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    auto step = parse_replay_line(line);
    EXPECT_TRUE(step) << line;
    if (!step || !step.value()) continue;
    if (auto printed = replayer.apply(*step.value())) out.push_back(*printed);
  }
  return out;
}

// The engine stamps last_rate_update with the real clock at creation and at every clear; the
// replay must not depend on it. Skew it as far as it goes and the output stays the same.
TEST(Replayer, OutputDoesNotDependOnTheRealClock) {
  const std::string session = std::string(QVN_CLI_FIXTURES) + "/session.replay";
  Replayer plain;
  const auto expected = replay_lines(plain, session);
  ASSERT_FALSE(expected.empty());

  for (Instant skew : {Instant::min(), Instant::max(), Instant{}}) {
    Replayer skewed;
    {
      std::lock_guard guard(skewed.capture().lock);
      skewed.capture().inner.last_rate_update = skew;
    }
    std::ifstream in(session);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      auto step = parse_replay_line(line);
      ASSERT_TRUE(step);
      if (!step.value()) continue;
      if (auto printed = skewed.apply(*step.value())) out.push_back(*printed);
      // Every clear stamps the clock again: skew that one too.
      if (std::holds_alternative<ClearStep>(*step.value()) ||
          std::holds_alternative<EnableStep>(*step.value())) {
        std::lock_guard guard(skewed.capture().lock);
        skewed.capture().inner.last_rate_update = skew;
      }
    }
    EXPECT_EQ(out, expected);
  }
}

// What `watch --json --record` does with report timing, tick by tick: the recorder writes each
// step and the live output comes from the same steps. Replaying the file gives the live lines.
TEST(RecordLines, TimingStepsReplayAsTheyRanLive) {
  constexpr int64_t kTick = 16'666'667;
  SessionRecorder recorder(Instant{});
  report_timing::TimingTracker live;
  std::string expected;
  int64_t next_a = 0, next_b = 1'000'000'000;
  bool b_gone = false;
  for (int64_t now = 0; now <= 3'500'000'000; now += kTick) {
    TimingStep step;
    step.now_ns = now;
    // A: 1000 Hz with a little jitter, read about 2 ms after each report; stops at 2.5 s.
    report_timing::TimestampBatch a{"/dev/input/event3", {}, false};
    for (; next_a + 2'000'000 <= now && next_a < 2'500'000'000; next_a += 1'000'000) {
      a.t_ns.push_back(next_a + (next_a / 1'000'000 % 5) * 3'000);
    }
    if (!a.t_ns.empty()) step.batches.push_back(a);
    // B, a name that needs escaping: 500 Hz from 1 s, unplugged at 2 s.
    report_timing::TimestampBatch b{"mouse \"B\"\\1", {}, false};
    for (; next_b <= now && next_b < 2'000'000'000; next_b += 2'000'000) b.t_ns.push_back(next_b);
    if (!b.t_ns.empty()) step.batches.push_back(b);
    if (now >= 2'000'000'000 && !b_gone) {
      b_gone = true;
      step.batches.push_back({b.device, {}, true});
    }
    recorder.timing(step);
    for (const std::string &line : apply_timing_step(live, step)) expected += line + "\n";
  }
  // A's seconds 0, 1 and 2 and B's second 0 at least.
  EXPECT_GE(std::count(expected.begin(), expected.end(), '\n'), 4);
  EXPECT_NE(expected.find("{\"report_timing\":{\"device\":\"mouse \\\"B\\\"\\\\1\",\"second\":0,"),
            std::string::npos)
      << expected;

  std::istringstream file(recorder.take_pending());
  std::ostringstream out, err;
  EXPECT_EQ(run_replay(file, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), expected);
}

// After a long stall one step holds as many report times as the queue keeps (32 s of an
// 8000 Hz mouse, with a second mouse's reads in between): the recording splits it into lines
// that replay reads (none longer than kMaxReplayLine), and the replay still gives the live lines.
TEST(RecordLines, AStallsStepIsSplitIntoLinesThatReplayAsLive) {
  SessionRecorder recorder(Instant{});
  report_timing::TimingTracker live;
  std::string expected;
  TimingStep stall;
  stall.now_ns = 33'000'000'000;
  int64_t t = 0;
  while (t < 32'000'000'000) {
    report_timing::TimestampBatch a{"/dev/input/event3", {}, false};
    for (int i = 0; i < 4000; ++i, t += 125'000) a.t_ns.push_back(t);
    stall.batches.push_back(std::move(a));
    stall.batches.push_back({"/dev/input/event9", {t - 1'000'000}, false});
  }
  TimingStep after;
  after.now_ns = 34'000'000'000;
  after.batches.push_back({"/dev/input/event9", {}, true});
  for (const TimingStep &step : {stall, after}) {
    recorder.timing(step);
    for (const std::string &line : apply_timing_step(live, step)) expected += line + "\n";
  }
  const std::string file = recorder.take_pending();
  size_t lines = 0, longest = 0;
  for (size_t from = 0; from < file.size(); ++lines) {
    const size_t end = file.find('\n', from);
    longest = std::max(longest, end - from);
    from = end + 1;
  }
  EXPECT_GT(lines, 3u);
  EXPECT_LE(longest, kMaxReplayLine);
  EXPECT_GE(std::count(expected.begin(), expected.end(), '\n'), 32);

  std::istringstream in(file);
  std::ostringstream out, err;
  EXPECT_EQ(run_replay(in, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), expected);
}

TEST(RecordLines, BadTimingLinesAreRefused) {
  struct {
    const char *line;
    const char *error;
  } cases[] = {
      {R"({"timing":{"reports":[]}})", "timing needs \"now_ns\" and \"reports\""},
      {R"({"timing":{"now_ns":1,"reports":{}}})", "\"reports\" must be an array"},
      {R"({"timing":{"now_ns":1,"reports":[{"t_ns":[1]}]}})",
       "each of \"reports\" needs a \"device\" string"},
      {R"({"timing":{"now_ns":1,"reports":[{"device":"d","t_ns":[1],"gone":true}]}})",
       "each of \"reports\" needs exactly one of \"t_ns\" and \"gone\""},
      {R"({"timing":{"now_ns":1,"reports":[{"device":"d","t_ns":[1.5]}]}})",
       "\"t_ns\" must be an array of integers from -2^62 to 2^62, got the fraction 1.5"},
      {R"({"timing":{"now_ns":1,"reports":[{"device":"d","gone":false}]}})",
       "\"gone\" must be true"},
      {R"({"timing":{"now_ns":1,"reports":[],"extra":0}})", "unknown timing field \"extra\""},
  };
  for (const auto &c : cases) {
    auto step = parse_replay_line(c.line);
    ASSERT_FALSE(step) << c.line;
    EXPECT_EQ(step.error(), c.error) << c.line;
  }
}

TEST(StatusLine, ShowsEveryReadout) {
  CaptureSnapshot s;
  s.observed_rate = 998;
  s.polling_rate = 1000;
  s.stability = 99.8;
  s.active = true;
  s.dpi = 1600;
  s.dpi_connected = true;
  s.metrics.buttons.right = true;
  s.metrics.button_counts = {3, 3, 0, 0, 2, 1, 0, 0, 1, 1};
  s.metrics.wheel_delta = 2;
  s.metrics.wheel_up_count = 3;
  s.metrics.wheel_down_count = 1;
  s.metrics.side_wheel_delta = -2;
  s.metrics.side_wheel_left_count = 2;
  s.metrics.position = {640, -380};
  s.metrics.max_x = 900;
  s.metrics.max_y = 500;
  s.capture_permission = "granted";
  s.device_counts = {-12000, 7};
  EXPECT_EQ(format_status_line(s),
            "rate 998 Hz | polling 1000 Hz | stability 99.8% | active | DPI 1600 connected | "
            "buttons L 3/3 M 0/0 R* 2/1 X1 0/0 X2 1/1 | wheel 2 (+3 -1) side -2 (+0 -2) | "
            "position 640,-380 max 900,500 | counts -12000,7 | permission granted");
  CaptureSnapshot idle;
  EXPECT_EQ(format_status_line(idle),
            "rate 0 Hz | polling 0 Hz | stability 0.0% | idle | DPI - not connected | "
            "buttons L 0/0 M 0/0 R 0/0 X1 0/0 X2 0/0 | wheel 0 (+0 -0) side 0 (+0 -0) | "
            "position 0,0 max 0,0 | counts 0,0 | permission unknown");
}

// The progress line: time left when the run has a length, time so far and the way out when it
// has none; whole seconds rounded up, so that "0 s left" never shows while the run goes on; cut
// short of a narrow terminal's last column.
TEST(ProgressLine, SaysTimeAndCount) {
  struct Case {
    double elapsed;
    std::optional<double> seconds;
    unsigned width;
    std::string text;
  };
  const std::vector<Case> cases = {
      {2.2, 60.0, 0, "quorvane-cli report: 58 s left, 1234 reports"},
      {59.9, 60.0, 0, "quorvane-cli report: 1 s left, 1234 reports"},
      {2.0, 3600.0, 0, "quorvane-cli report: 59:58 left, 1234 reports"},
      {2.0, 86400.0, 0, "quorvane-cli report: 23:59:58 left, 1234 reports"},
      {75.0, std::nullopt, 0,
       "quorvane-cli report: 1:15 so far, 1234 reports; Ctrl-C ends the run"},
      {75.0, std::nullopt, 30, "quorvane-cli report: 1:15 so "},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(progress_text("report", c.elapsed, c.seconds, 1234, "reports", c.width), c.text);
  }
}

// A HID library that lists what it is given and opens nothing.
class ListedHid : public HidApi {
 public:
  explicit ListedHid(std::vector<HidDeviceInfo> listed) : listed_(std::move(listed)) {}
  Result<void> init() override { return {}; }
  Result<std::vector<HidDeviceInfo>> enumerate() override { return listed_; }
  Result<std::unique_ptr<HidDevice>> open_path(const std::string &) override {
    return make_error("Permission denied");
  }

 private:
  std::vector<HidDeviceInfo> listed_;
};

// The port list did its job when it listed something, and `--open` when it found a port to
// open; otherwise it fails, after printing what it found.
TEST(PortList, FailsWhenItFindsNothingAskedFor) {
  const HidDeviceInfo mouse{"/dev/hidraw0", 0x046d, 0xc077, 0x0001, 0x0002};
  const HidDeviceInfo port{"/dev/hidraw1", 0x1915, 0x0001, 0xff01, 0x0010};
  struct Case {
    std::vector<HidDeviceInfo> listed;
    bool open;
    size_t lines;
    std::string error;  // the start of it; empty: success
  };
  const std::vector<Case> cases = {
      {{}, false, 0, "no HID collection found"},
      {{}, true, 0, "no HID collection found"},
      {{mouse}, false, 1, ""},
      {{mouse}, true, 1, "no DPI port to open among the 1 HID collections"},
      {{mouse, port}, true, 3, "1 of 1 target ports could not be opened"},
  };
  for (const Case &c : cases) {
    ListedHid hid(c.listed);
    std::vector<std::string> printed;
    const auto result =
        run_ports(hid, c.open, [&](std::string_view line) { printed.emplace_back(line); });
    EXPECT_EQ(printed.size(), c.lines) << c.error;
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result) << c.error;
      EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    }
  }
}

}  // namespace
}  // namespace qvn::cli
