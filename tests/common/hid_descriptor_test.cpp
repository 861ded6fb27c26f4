// The HID descriptor readers: every real descriptor of tests/common/data against the top-level
// collections it is known to have, then the item grammar case by case.
#include "common/hid_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_bytes.h"

namespace qvn {
namespace {

using testing::bytes_of;

std::vector<uint8_t> recorded(const std::string &name) {
  return testing::bytes_of_file(QVN_TEST_DATA_DIR, name);
}

struct Usage {
  uint16_t page, usage;
};

// Each recorded device: its top-level application collections in order, whether one is a
// mouse, and whether it is nothing but a mouse.
struct RecordedCase {
  const char *name;
  std::vector<Usage> top_level;
  bool has_mouse;
  bool mouse_only;
};

TEST(HidDescriptor, RecordedDevicesReadAsKnown) {
  // clang-format off
  const RecordedCase cases[] = {
      {"logitech_m90_c05a", {{0x1, 0x2}}, true, true},
      {"logitech_mx518_c01e", {{0x1, 0x2}}, true, true},
      {"ms_wheel_mouse_optical_0040", {{0x1, 0x2}}, true, true},
      {"ms_optical_mouse_tilt_wheel_00d1", {{0xc, 0x1}, {0x1, 0x2}}, true, false},
      {"ms_transceiver_v9_07a5_mouse", {{0x1, 0x2}, {0xc, 0x1}}, true, false},
      {"logitech_unifying_receiver_if1", {{0x1, 0x2}, {0xc, 0x1}, {0x1, 0x80}, {0xffbc, 0x88}}, true, false},
      {"logitech_unifying_receiver_if2", {{0xff00, 0x1}, {0xff00, 0x2}, {0xff00, 0x4}}, false, false},
      {"logitech_g903_hero_c091_if0", {{0x1, 0x2}}, true, true},
      {"logitech_g903_hero_c091_if1", {{0x1, 0x6}, {0xc, 0x1}, {0x1, 0x80}}, false, false},
      {"logitech_g502_hero_c08b_if1", {{0x1, 0x6}, {0xc, 0x1}, {0x1, 0x80}, {0xff00, 0x1}, {0xff00, 0x2}}, false, false},
      {"logitech_bolt_receiver_c548", {{0x1, 0x2}, {0xc, 0x1}, {0x1, 0x80}}, true, false},
      {"logitech_mx_master_3s_bt_b034", {{0x1, 0x2}, {0xff43, 0x202}}, true, false},
      {"razer_viper_mini_008a", {{0x1, 0x2}}, true, true},
      {"zowie_gaming_mouse_1af3_0001", {{0x1, 0x2}}, true, true},
      {"hyperx_gaming_mouse_0951_16be", {{0x1, 0x2}, {0x1, 0x80}, {0xc, 0x1}, {0xff00, 0x1}, {0xff01, 0x1}, {0x1, 0x6}, {0xff00, 0xff00}}, true, false},
      {"esignal_luom_g10_04d9_a09f", {{0x1, 0x2}}, true, true},
      {"a4tech_xl_mouse_09da_9090", {{0x1, 0x2}}, true, true},
      {"rapoo_m50_plus_silent_24ae_2015", {{0x1, 0x2}, {0xc, 0x1}, {0x1, 0x80}, {0x1, 0x0}, {0xff00, 0xe}}, true, false},
      {"xiaomi_mi_dongle_2717_003b", {{0x1, 0x2}, {0xc, 0x1}}, true, false},
      {"mosart_receiver_062a_2901", {{0x1, 0x2}, {0xc, 0x1}, {0xc, 0x1}, {0xc, 0x1}, {0xc, 0x1}}, true, false},
      {"iogear_kaliber_mmomentum_258a_0027_kbd", {{0x1, 0x6}, {0xc, 0x1}, {0xff00, 0x1}, {0xff00, 0x1}, {0xff00, 0x1}}, false, false},
      {"mistel_md770_kbd_if1", {{0x1, 0x80}, {0xc, 0x1}, {0x1, 0x2}, {0x1, 0x6}}, true, false},
      {"lenovo_tp_trackpoint_kbd2_bt_17ef_60e1", {{0x1, 0x6}, {0x1, 0x2}, {0xc, 0x1}, {0x1, 0x80}, {0xc, 0x1}, {0xff00, 0x1}, {0xff10, 0x1}, {0xff00, 0x1}, {0xff01, 0x1}}, true, false},
      {"ms_nano_transceiver_0745_if3", {{0xc, 0x1}, {0xc, 0x1}, {0xffbc, 0x88}, {0x1, 0x80}}, false, false},
      {"ms_natural_ergonomic_4000_00db_if0", {{0x1, 0x6}}, false, false},
      {"logitech_mk260_receiver_c52e", {{0x1, 0x6}}, false, false},
      {"logicool_kbd_106_c30f", {{0xc, 0x1}, {0x1, 0x80}}, false, false},
      {"razer_blade_2016_kbd_1532_0224", {{0x1, 0x6}, {0xc, 0x1}, {0x1, 0x80}, {0x1, 0x0}, {0x1, 0x0}}, false, false},
      {"apple_wireless_keyboard_bt", {{0x1, 0x6}, {0xc, 0x1}, {0xc, 0x1}}, false, false},
      {"ite_keyboard_06cb_2968", {{0xff85, 0x95}, {0x1, 0x6}, {0xc, 0x1}, {0x1, 0xc}, {0x88, 0x1}, {0x1, 0x80}}, false, false},
      {"dell_xps9360_touchpad", {{0x1, 0x2}, {0xd, 0x5}, {0xd, 0xe}, {0xff00, 0x1}}, true, false},
      {"surface_book2_kbd_touchpad", {{0x1, 0x6}, {0x1, 0x2}, {0xc, 0x1}, {0xff05, 0x1}, {0xff05, 0x2}, {0xd, 0x5}, {0xd, 0xe}, {0xff07, 0x1}, {0xff05, 0x4}, {0xff05, 0x50}, {0xff00, 0xf900}}, true, false},
      {"apple_magic_trackpad2_usb_05ac_0265", {{0x1, 0x2}, {0xd, 0x5}, {0xff00, 0xc}}, true, false},
      {"elan_touchscreen_xps9360", {{0xd, 0x4}, {0x1ff, 0x1}, {0xff00, 0x1}, {0xff01, 0x1}}, false, false},
      {"wacom_pth660_intuos_pro_m", {{0x1, 0x2}, {0xff0d, 0x1}}, true, false},
      {"huion_tablet_256c_006d_pen", {{0xd, 0x2}, {0x1, 0x7}}, false, false},
      {"xppen_tablet_28bd_0913_pen", {{0xd, 0x2}}, false, false},
      {"sony_dualshock4_usb", {{0x1, 0x5}}, false, false},
      {"nintendo_switch_pro_usb", {{0x1, 0x4}}, false, false},
      {"frtec_raptor_mach2_joystick", {{0x1, 0x4}}, false, false},
      {"derived_longitem_unifying_if1", {{0x1, 0x2}, {0xc, 0x1}, {0x1, 0x80}, {0xffbc, 0x88}}, true, false},
      {"derived_longitem_ms_transceiver_v9", {{0x1, 0x2}, {0xc, 0x1}}, true, false},
  };
  // clang-format on
  for (const RecordedCase &c : cases) {
    const std::vector<uint8_t> d = recorded(c.name);
    ASSERT_FALSE(d.empty()) << c.name;
    std::vector<TopLevelCollection> want;
    for (const Usage &u : c.top_level) want.push_back({kApplicationCollection, u.page, u.usage});
    EXPECT_EQ(top_level_collections(d), want) << c.name;
    EXPECT_EQ(has_mouse_collection(d), c.has_mouse) << c.name;
    EXPECT_EQ(is_mouse_only(d), c.mouse_only) << c.name;
    const auto first = first_descriptor_usage(d);
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(first->usage_page, c.top_level.front().page) << c.name;
    EXPECT_EQ(first->usage, c.top_level.front().usage) << c.name;
  }
}

// A boot mouse and a boot keyboard, item by item.
const std::string kMouse =
    "05 01 09 02 a1 01 09 01 a1 00 05 09 19 01 29 05 15 00 25 01 95 05 75 01 81 02 95 01 75 03 "
    "81 01 05 01 09 30 09 31 09 38 15 81 25 7f 75 08 95 03 81 06 c0 c0";
const std::string kKeyboard =
    "05 01 09 06 a1 01 05 07 19 e0 29 e7 15 00 25 01 75 01 95 08 81 02 c0";

TEST(HidDescriptor, TopLevelCollectionsFollowTheItemGrammar) {
  struct Case {
    const char *name;
    std::string descriptor;
    std::vector<TopLevelCollection> top_level;
    bool has_mouse;
    bool mouse_only;
  } cases[] = {
      {"boot mouse", kMouse, {{1, 0x01, 0x02}}, true, true},
      {"keyboard", kKeyboard, {{1, 0x01, 0x06}}, false, false},
      {"keyboard and mouse collections in one device",
       kKeyboard + " " + kMouse,
       {{1, 0x01, 0x06}, {1, 0x01, 0x02}},
       true,
       false},
      {"mouse and pointer",
       kMouse + " 09 01 a1 01 c0",
       {{1, 0x01, 0x02}, {1, 0x01, 0x01}},
       true,
       true},
      {"pointer alone", "05 01 09 01 a1 01 c0", {{1, 0x01, 0x01}}, false, true},
      {"mouse then a vendor collection",
       kMouse + " 06 00 ff 09 01 a1 01 c0",
       {{1, 0x01, 0x02}, {1, 0xff00, 0x01}},
       true,
       false},
      // Usage 0x00010002 written as one four-byte extended usage, no usage page item.
      {"extended usage", "0b 02 00 01 00 a1 01 c0", {{1, 0x01, 0x02}}, true, true},
      {"extended usage keeps its page",
       "05 0c 0b 02 00 01 00 a1 01 c0",
       {{1, 0x01, 0x02}},
       true,
       true},
      // A vendor collection with a mouse usage nested inside is not a mouse device.
      {"mouse nested in a vendor collection",
       "06 00 ff 09 01 a1 01 05 01 09 02 a1 01 c0 c0",
       {{1, 0xff00, 0x01}},
       false,
       false},
      // Push keeps the Generic Desktop page; the vendor page between Push and Pop is dropped.
      {"usage page restored by pop",
       "05 01 a4 06 00 ff b4 09 02 a1 01 c0",
       {{1, 0x01, 0x02}},
       true,
       true},
      {"page pushed and popped inside a collection",
       kMouse.substr(0, kMouse.size() - 3) + " a4 06 00 ff b4 c0 09 06 a1 01 c0",
       {{1, 0x01, 0x02}, {1, 0x01, 0x06}},
       true,
       false},
      {"usage page declared after the usage",
       "09 02 05 01 a1 01 c0",
       {{1, 0x01, 0x02}},
       true,
       true},
      // Local items belong to one Main item: a Usage before an Input is gone by the collection.
      {"usage of an earlier main item does not carry over",
       "05 01 09 02 81 02 a1 01 c0",
       {{1, 0, 0}},
       false,
       false},
      {"usage after the collection opened is not its own",
       "05 01 a1 01 09 02 c0",
       {{1, 0, 0}},
       false,
       false},
      {"physical collection at the top", "05 01 09 02 a1 00 c0", {{0, 0x01, 0x02}}, false, false},
      {"end collection without a collection", "c0 " + kMouse, {{1, 0x01, 0x02}}, true, true},
      {"mouse usage without a collection", "05 01 09 02", {}, false, false},
      {"long item skipped", "fe 02 10 aa bb 05 01 09 02 a1 01", {{1, 0x01, 0x02}}, true, true},
      {"truncated in an item", "05 01 09", {}, false, false},
      {"truncated long item", "fe 40 10 00", {}, false, false},
      {"empty", "", {}, false, false},
  };
  for (const auto &c : cases) {
    const auto d = bytes_of(c.descriptor);
    EXPECT_EQ(top_level_collections(d), c.top_level) << c.name;
    EXPECT_EQ(has_mouse_collection(d), c.has_mouse) << c.name;
    EXPECT_EQ(is_mouse_only(d), c.mouse_only) << c.name;
  }
}

TEST(HidDescriptor, FirstUsageIsTheFirstApplicationCollections) {
  struct Case {
    const char *name;
    std::string descriptor;
    std::optional<std::pair<uint16_t, uint16_t>> usage;
  } cases[] = {
      {"vendor port", "06 01 ff 09 10 a1 01 85 f0 75 08 95 3f 91 02 c0", {{0xff01, 0x10}}},
      {"mouse", "05 01 09 02 a1 01 09 01 a1 00 05 09", {{0x01, 0x02}}},
      {"extended usage", "0b 02 00 00 ff a1 01", {{0xff00, 0x02}}},
      {"usages of an input item before the collection",
       "05 0c 09 01 81 02 05 01 09 02 a1 01 c0",
       {{0x01, 0x02}}},
      {"physical collection before the application",
       "05 01 09 01 a1 00 c0 09 02 a1 01 c0",
       {{0x01, 0x02}}},
      {"collection without a usage", "05 01 a1 01", std::nullopt},
      {"truncated", "06 01", std::nullopt},
  };
  for (const auto &c : cases) {
    const auto usage = first_descriptor_usage(bytes_of(c.descriptor));
    ASSERT_EQ(usage.has_value(), c.usage.has_value()) << c.name;
    if (!usage) continue;
    EXPECT_EQ(usage->usage_page, c.usage->first) << c.name;
    EXPECT_EQ(usage->usage, c.usage->second) << c.name;
  }
}

TEST(OutputReportSpecs, FollowTheItemGrammar) {
  struct Case {
    const char *name;
    std::string descriptor;
    std::vector<OutputReportSpec> specs;
  } cases[] = {
      {"8 x 63 bits with ID 0xF0", "06 01 ff 09 10 a1 01 85 f0 75 08 95 3f 91 02 c0", {{64, 0xF0}}},
      {"1 x 3 bits rounds up", "75 01 95 03 91 02", {{2, 0}}},
      {"size 0 leaves the ID byte", "75 00 95 08 91 02", {{1, 0}}},
      {"no output item", "06 00 ff 09 01 a1 01 75 08 95 10 81 02 b1 02 c0", {}},
      {"each Output item is its own spec",
       "85 01 75 08 95 02 91 02 95 05 91 02",
       {{3, 0x01}, {6, 0x01}}},
      {"IDs in descriptor order",
       "85 f0 75 08 95 3f 91 02 85 00 95 07 91 02",
       {{64, 0xF0}, {8, 0x00}}},
      {"long item between short items is skipped", "75 08 fe 02 10 aa bb 95 04 91 02", {{5, 0}}},
      {"four-byte Report ID keeps its low byte", "87 f0 01 00 00 75 08 95 01 91 02", {{2, 0xF0}}},
      {"product wraps at 32 bits", "77 00 00 00 80 95 02 91 02", {{1, 0}}},
      {"largest product", "77 ff ff ff ff 95 01 91 02", {{536870913u, 0}}},
      {"main items reset nothing", "85 07 75 08 95 02 a1 01 c0 81 02 91 02", {{3, 0x07}}},
      {"truncated item stops the walk", "75 08 95 04 91 02 96 04", {{5, 0}}},
      {"long item at the very end", "75 08 95 04 91 02 fe", {{5, 0}}},
      {"long item running past the end", "fe 20 00 91 02", {}},
      {"push keeps size, count and ID across a pop",
       "85 02 75 08 95 04 a4 85 03 95 10 b1 02 b4 91 02",
       {{5, 0x02}}},
      {"pop without a push changes nothing", "85 02 75 08 95 04 b4 91 02", {{5, 0x02}}},
      {"empty descriptor", "", {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parse_hid_output_report_specs(bytes_of(c.descriptor)), c.specs) << c.name;
  }
}

}  // namespace
}  // namespace qvn
