// Mouse input reports read through real devices' descriptors: the bytes a mouse sends become
// buttons, motion counts and wheel steps, whatever the field sizes, packing, order and report
// numbering of its descriptor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hid_descriptor.h"
#include "hex_bytes.h"

namespace qvn {
namespace {

using testing::bytes_of;

struct ReportCase {
  const char *what;
  const char *descriptor;  // a file of tests/data/hid-descriptors
  const char *report;      // as the device sends it
  bool known;
  uint32_t carried, down;
  int64_t dx, dy, wheel, pan;
};

TEST(MouseReport, RealDescriptorsDecodeTheirReports) {
  // clang-format off
  const ReportCase cases[] = {
      {"boot-style mouse, 8-bit fields; the padding bits are not buttons",
       "ms_wheel_mouse_optical_0040", "fd fb 02 ff", true, 0x7, 0x5, -5, 2, -1, 0},
      {"numbered reports, 16 buttons, X and Y packed as 12 bits across bytes, a pan",
       "logitech_mx_master_3s_bt_b034", "02 01 80 01 f8 7f 01 ff", true, 0xFFFF, 0x8001,
       -2047, 2047, 1, -1},
      {"the same mouse's vendor report carries nothing of a mouse",
       "logitech_mx_master_3s_bt_b034", "11 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff",
       false, 0, 0, 0, 0, 0, 0},
      {"a report number the descriptor does not declare", "logitech_mx_master_3s_bt_b034",
       "05 01 00", false, 0, 0, 0, 0, 0, 0},
      {"a report cut short: the fields it holds, nothing of those it does not",
       "logitech_mx_master_3s_bt_b034", "02 02 00", true, 0xFFFF, 0x2, 0, 0, 0, 0},
      {"wheel before X and Y, vendor bytes between, 16-bit motion", "razer_viper_mini_008a",
       "e2 aa bb 01 00 01 ff ff", true, 0x1F, 0x2, 256, -1, 1, 0},
      {"16-bit wheel and pan split over nested collections of one report",
       "ms_transceiver_v9_07a5_mouse", "1a 10 ff ff 02 00 ff ff 01 00", true, 0x1F, 0x10,
       -1, 2, -1, 1},
      {"a pan-only report says nothing of the buttons", "ms_transceiver_v9_07a5_mouse",
       "1f 02 00", true, 0, 0, 0, 0, 0, 2},
      {"16-bit motion at its extremes", "logitech_g903_hero_c091_if0",
       "00 00 01 80 ff 7f 81 01", true, 0xFFFF, 0, -32767, 32767, -127, 1},
      {"an empty report of a numbered descriptor", "logitech_mx_master_3s_bt_b034", "",
       false, 0, 0, 0, 0, 0, 0},
  };
  // clang-format on
  for (const ReportCase &c : cases) {
    SCOPED_TRACE(c.what);
    const auto descriptor = testing::bytes_of_file(QVN_TEST_DATA_DIR, c.descriptor);
    ASSERT_FALSE(descriptor.empty()) << c.descriptor;
    const MouseInput in = decode_mouse_report(read_mouse_reports(descriptor), bytes_of(c.report));
    EXPECT_EQ(in.known, c.known);
    EXPECT_EQ(in.buttons_carried, c.carried);
    EXPECT_EQ(in.buttons_down, c.down);
    EXPECT_EQ(in.dx, c.dx);
    EXPECT_EQ(in.dy, c.dy);
    EXPECT_EQ(in.wheel, c.wheel);
    EXPECT_EQ(in.pan, c.pan);
  }
}

// The buffer a report is read into must hold the longest input report, the vendor ones too.
TEST(MouseReport, LongestInputReportCountsEveryReportAndItsNumber) {
  const std::vector<std::pair<const char *, uint32_t>> cases = {
      {"ms_wheel_mouse_optical_0040", 4},
      {"razer_viper_mini_008a", 8},
      {"logitech_mx_master_3s_bt_b034", 20},  // the vendor report: 19 bytes and its number
      {"logitech_g903_hero_c091_if0", 8},
  };
  for (const auto &[name, bytes] : cases) {
    SCOPED_TRACE(name);
    const MouseReports reports =
        read_mouse_reports(testing::bytes_of_file(QVN_TEST_DATA_DIR, name));
    EXPECT_EQ(reports.max_input_bytes, bytes);
  }
}

// Descriptors that are not mice's, or are broken, give no layout to read reports with.
TEST(MouseReport, AbsolutePositionsAndBrokenDescriptorsGiveNoCounts) {
  // An absolute X and Y (a tablet's pen) and a button: the button is read, the position is not.
  const auto tablet = bytes_of(
      "05 01 09 02 a1 01 05 09 19 01 29 01 15 00 25 01 75 01 95 01 81 02 75 07 81 03 "
      "05 01 09 30 09 31 15 00 26 ff 7f 75 10 95 02 81 02 c0");
  const MouseInput in = decode_mouse_report(read_mouse_reports(tablet), bytes_of("01 00 40 00 20"));
  EXPECT_TRUE(in.known);
  EXPECT_EQ(in.buttons_down, 0x1u);
  EXPECT_EQ(in.dx, 0);
  EXPECT_EQ(in.dy, 0);
  // Cut in the middle of an item, and nothing at all: no report is known.
  for (const char *broken : {"05 01 09 02 a1 01 05 09 19", ""}) {
    EXPECT_TRUE(read_mouse_reports(bytes_of(broken)).reports.empty()) << broken;
  }
}

}  // namespace
}  // namespace qvn
