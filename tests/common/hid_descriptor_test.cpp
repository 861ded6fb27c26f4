// The HID descriptor readers: every real descriptor of tests/data/hid-descriptors against the
// top-level collections it is known to have and whether it is nothing but a mouse, then the item
// grammar case by case, and the mouse-only reading as the kernel's parser sees items.
#include "common/hid_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_bytes.h"

namespace qvn {
namespace {

using testing::bytes_of;

// The name is a bare file name, joined to the test data directory by the helper. The caller checks
// for an empty result before comparing, because an empty descriptor would fail the later checks
// without pointing at the data file as the cause.
std::vector<uint8_t> recorded(const std::string &name) {
  return testing::bytes_of_file(QVN_TEST_DATA_DIR, name);
}

// An expected top-level collection without its type. The recorded table lists application
// collections alone, so the test adds the type itself; a physical collection at the top cannot be
// written in this table and belongs in the item grammar cases below.
struct Usage {
  // Filled by position, page first: {0xc, 0x1} is usage 1 on page 0x0c. Sixteen bits hold the
  // vendor pages, such as 0xffbc, without loss.
  uint16_t page, usage;
};

// Each recorded device: its top-level application collections in order, whether one is a
// mouse, and whether it is nothing but a mouse (plain mice are; receivers, keyboards, tablets,
// pads, mice with vendor reports and the crafted keyboards dressed as mice are not).
struct RecordedCase {
  // Serves both as the data file to load and as the label printed when a check fails.
  const char *name;
  // Order matters, and repeats are listed as often as they occur. The list must not be empty: its
  // first entry is also the expected first usage, read with front().
  std::vector<Usage> top_level;
  // True exactly for the rows whose list holds {0x1, 0x2} at any position. A pointer, {0x1, 0x1},
  // does not count as a mouse here.
  bool has_mouse;
  // Cannot be worked out from top_level: logitech_m90_c05a and logitech_mx518_c01e both list a
  // single mouse collection, yet the second carries vendor input inside it and so is not
  // mouse-only.
  bool mouse_only;
};

// Runs four readers over the same bytes, so that they are held to one consistent view of a device.
// A new recording needs its data file and one row here; the expected first usage follows from the
// row's first collection.
TEST(HidDescriptor, RecordedDevicesReadAsKnown) {
  // clang-format off
  const RecordedCase cases[] = {
      {"logitech_m90_c05a", {{0x1, 0x2}}, true, true},
      {"logitech_mx518_c01e", {{0x1, 0x2}}, true, false},  // vendor input in the mouse
      {"ms_wheel_mouse_optical_0040", {{0x1, 0x2}}, true, false},  // feature on page 0xff
      {"ms_optical_mouse_tilt_wheel_00d1", {{0xc, 0x1}, {0x1, 0x2}}, true, false},
      {"ms_transceiver_v9_07a5_mouse", {{0x1, 0x2}, {0xc, 0x1}}, true, false},
      {"logitech_unifying_receiver_if1", {{0x1, 0x2}, {0xc, 0x1}, {0x1, 0x80}, {0xffbc, 0x88}}, true, false},
      {"logitech_unifying_receiver_if2", {{0xff00, 0x1}, {0xff00, 0x2}, {0xff00, 0x4}}, false, false},
      {"logitech_g903_hero_c091_if0", {{0x1, 0x2}}, true, true},
      {"logitech_g903_hero_c091_if1", {{0x1, 0x6}, {0xc, 0x1}, {0x1, 0x80}}, false, false},
      {"logitech_g502_hero_c08b_if1", {{0x1, 0x6}, {0xc, 0x1}, {0x1, 0x80}, {0xff00, 0x1}, {0xff00, 0x2}}, false, false},
      {"logitech_bolt_receiver_c548", {{0x1, 0x2}, {0xc, 0x1}, {0x1, 0x80}}, true, false},
      {"logitech_mx_master_3s_bt_b034", {{0x1, 0x2}, {0xff43, 0x202}}, true, false},
      {"razer_viper_mini_008a", {{0x1, 0x2}}, true, false},  // 90-byte vendor feature
      {"zowie_gaming_mouse_1af3_0001", {{0x1, 0x2}}, true, true},
      {"hyperx_gaming_mouse_0951_16be", {{0x1, 0x2}, {0x1, 0x80}, {0xc, 0x1}, {0xff00, 0x1}, {0xff01, 0x1}, {0x1, 0x6}, {0xff00, 0xff00}}, true, false},
      {"esignal_luom_g10_04d9_a09f", {{0x1, 0x2}}, true, true},
      {"a4tech_xl_mouse_09da_9090", {{0x1, 0x2}}, true, false},  // consumer feature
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
      {"derived_hires_mouse_ms_transceiver_v9", {{0x1, 0x2}}, true, true},
      {"crafted_keys_in_mouse", {{0x1, 0x2}}, true, false},
      {"crafted_keyboard_in_mouse", {{0x1, 0x2}}, true, false},
      {"crafted_pointer_with_keys", {{0x1, 0x1}}, false, false},
      {"crafted_keys_after_mouse", {{0x1, 0x2}}, true, false},
      // The recorded reading drops a usage at a reserved item and skips ranges; the kernel
      // reads a keyboard collection in both.
      {"crafted_reserved_before_mouse", {{0x1, 0x2}}, true, false},
      {"crafted_range_before_mouse", {{0x1, 0x2}}, true, false},
  };
  // clang-format on
  for (const RecordedCase &c : cases) {
    const std::vector<uint8_t> d = recorded(c.name);
    // Fatal on purpose, unlike the checks on the collections: a missing or empty recording ends
    // the test here, and the rows after it are not run.
    ASSERT_FALSE(d.empty()) << c.name;
    std::vector<TopLevelCollection> want;
    // Adds the type that the table leaves out, so {0xc, 0x1} becomes {kApplicationCollection, 0xc,
    // 0x1}. The comparison below then covers type, page, usage, order and count together.
    for (const Usage &u : c.top_level) want.push_back({kApplicationCollection, u.page, u.usage});
    EXPECT_EQ(top_level_collections(d), want) << c.name;
    EXPECT_EQ(has_mouse_collection(d), c.has_mouse) << c.name;
    EXPECT_EQ(is_mouse_only(d), c.mouse_only) << c.name;
    const auto first = first_descriptor_usage(d);
    // Must stay fatal, as the two checks after it dereference the optional.
    ASSERT_TRUE(first) << c.name;
    // The first application collection is the first row entry, because the recorded top-level
    // collections are all of the application type.
    EXPECT_EQ(first->usage_page, c.top_level.front().page) << c.name;
    EXPECT_EQ(first->usage, c.top_level.front().usage) << c.name;
  }
}

// A boot mouse and a boot keyboard, item by item.
const std::string kMouse =
    "05 01 09 02 a1 01 09 01 a1 00 05 09 19 01 29 05 15 00 25 01 95 05 75 01 81 02 95 01 75 03 "
    "81 01 05 01 09 30 09 31 09 38 15 81 25 7f 75 08 95 03 81 06 c0 c0";
// Usages 0xe0 to 0xe7 on page 7 are eight modifier keys, sent as eight one-bit fields (75 01 95
// 08). The closing c0 matters: it lets a case append kMouse as a second top-level collection. The
// page left at 7 does no harm there, since kMouse starts by setting its own.
const std::string kKeyboard =
    "05 01 09 06 a1 01 05 07 19 e0 29 e7 15 00 25 01 75 01 95 08 81 02 c0";

// Puts three readers side by side on small descriptors, many of them varied from the two above.
// One case cuts the last three characters of kMouse, its final " c0", to insert Push and Pop
// before the collection closes; kMouse therefore has to keep ending in exactly that text.
TEST(HidDescriptor, TopLevelCollectionsFollowTheItemGrammar) {
  struct Case {
    const char *name;
    // Hex bytes as text. Item data is little-endian, so 06 00 ff sets usage page 0xff00.
    std::string descriptor;
    // Each entry is type, page, usage, where type 1 is an application collection and 0 a physical
    // one. A collection opened with no pending usage is still listed, as {1, 0, 0}. Page and usage
    // are joined when the collection opens, which is why 09 02 05 01 a1 01 gives the same {1,
    // 0x01, 0x02} as the usual order.
    std::vector<TopLevelCollection> top_level;
    // Needs a mouse usage on a top-level application collection. The physical one, {0, 0x01,
    // 0x02}, does not count, nor does a mouse nested in a vendor collection.
    bool has_mouse;
    // Neither flag implies the other. A lone pointer is mouse-only without having a mouse
    // collection, while a keyboard beside a mouse has one without being mouse-only. A stray End
    // Collection before kMouse also makes this false, although the mouse is still found.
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
      // The kernel refuses the whole descriptor: no reader's view of it can be trusted.
      {"end collection without a collection", "c0 " + kMouse, {{1, 0x01, 0x02}}, true, false},
      {"mouse usage without a collection", "05 01 09 02", {}, false, false},
      {"long item skipped", "fe 02 10 aa bb 05 01 09 02 a1 01", {{1, 0x01, 0x02}}, true, false},
      {"truncated in an item", "05 01 09", {}, false, false},
      {"truncated long item", "fe 40 10 00", {}, false, false},
      {"empty", "", {}, false, false},
  };
  // The checks in this loop are non-fatal, so one run reports every case that disagrees, named by
  // its label.
  for (const auto &c : cases) {
    const auto d = bytes_of(c.descriptor);
    EXPECT_EQ(top_level_collections(d), c.top_level) << c.name;
    EXPECT_EQ(has_mouse_collection(d), c.has_mouse) << c.name;
    EXPECT_EQ(is_mouse_only(d), c.mouse_only) << c.name;
  }
}

// The inside of a mouse's application collection: three buttons, padding, X and Y.
const std::string kPointerItems =
    "05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05 81 01 05 01 09 30 09 31 15 81 "
    "25 7f 75 08 95 02 81 06";

// One thing at a time around an otherwise plain mouse: where each item may stand, which usages
// it may carry, and the places where the kernel's parser reads items otherwise than the
// recorded reading does.
TEST(HidDescriptor, MouseOnlyReadsItemsAsTheKernelDoes) {
  // Leaves the application collection open and ends with a space so that items can follow
  // directly. Used alone, it is the "collection left open" case.
  const std::string mouse = "05 01 09 02 a1 01 ";
  // Closes the collection opened by the prefix, so items that open nested collections must close
  // those themselves. Page 1 is still in force where the items begin, which lets 09 06 a1 01 mean
  // a nested keyboard. With no items the text has two spaces in a row, which bytes_of has to
  // accept.
  auto in_mouse = [&](const std::string &items) { return mouse + items + " c0"; };
  const struct Case {
    const char *name;
    // Some of these turn on how item data is read. In a2 01 01 the collection type has two data
    // bytes, 0x0101, and its low byte 1 makes it an application collection, so the keyboard usage
    // before it counts. In 1b 01 00 09 00 2b 05 00 0a 00 the range runs from 0x00090001 to
    // 0x000a0005, across two pages, and is refused.
    std::string descriptor;
    // Many false cases sit next to a true one that differs by little, to pin the boundary: a
    // button range ending at 0x10 (16) passes and one ending at 0x11 (17) does not. Constant
    // padding without usages is judged by its page: allowed under the button page, refused under
    // the keyboard page.
    bool mouse_only;
  } cases[] = {
      {"buttons, X and Y", in_mouse(kPointerItems), true},
      {"items in a nested logical collection", in_mouse("a1 02 " + kPointerItems + " c0"), true},
      {"wheel, AC Pan and the resolution multiplier feature",
       in_mouse("05 01 09 38 81 06 05 0c 0a 38 02 81 06 05 01 09 48 b1 02"), true},
      {"16 buttons", in_mouse("05 09 19 01 29 10 81 02"), true},
      {"17 buttons reach the joystick range", in_mouse("05 09 19 01 29 11 81 02"), false},
      {"button range from 0 (a Maximum without a Minimum)", in_mouse("05 09 29 03 81 02"), false},
      {"a Minimum without a Maximum adds nothing", in_mouse("05 09 19 07 81 01"), true},
      {"extended button range", in_mouse("1b 01 00 09 00 2b 05 00 09 00 81 02"), true},
      {"extended range across pages", in_mouse("1b 01 00 09 00 2b 05 00 0a 00 81 02"), false},
      {"reversed range", in_mouse("05 09 19 05 29 01 81 02"), false},
      {"key usage", in_mouse("05 07 09 04 81 00"), false},
      {"key range", in_mouse("05 07 19 00 29 65 81 00"), false},
      {"keyboard LED output", in_mouse("05 08 19 01 29 05 91 02"), false},
      {"Z axis", in_mouse("05 01 09 32 81 06"), false},
      {"system control", in_mouse("05 01 09 81 81 02"), false},
      {"consumer volume", in_mouse("05 0c 09 e9 81 02"), false},
      {"vendor feature", in_mouse("06 00 ff 09 01 95 5a 75 08 b1 02"), false},
      {"padding under the button page", in_mouse("05 09 81 01"), true},
      {"padding after AC Pan, under the consumer page", in_mouse("05 0c 0a 38 02 81 06 b1 01"),
       true},
      {"padding under the keyboard page", in_mouse("05 07 81 01"), false},
      {"padding under a vendor page", in_mouse("06 00 ff b1 01"), false},
      {"usage page set after the usage", in_mouse("09 30 05 01 81 06"), true},
      {"usage page set after a key usage", in_mouse("09 04 05 07 81 00"), false},
      {"extended key usage under the button page", in_mouse("05 09 0b 04 00 07 00 81 00"), false},
      {"pointer application", "05 01 09 01 a1 01 " + kPointerItems + " c0", true},
      {"keyboard application nested in the mouse", in_mouse("09 06 a1 01 c0"), false},
      {"pointer application nested in the mouse", in_mouse("09 01 a1 01 " + kPointerItems + " c0"),
       true},
      {"physical collection at the top with mouse items",
       "05 01 09 01 a1 00 " + kPointerItems + " c0", false},
      {"application without usage", "05 01 a1 01 c0", false},
      {"collection type in the low byte", in_mouse("09 06 a2 01 01 c0"), false},
      {"input after the end collection", in_mouse("") + " 05 09 09 01 81 02", false},
      {"input before any collection", "05 09 09 01 81 02 " + in_mouse(""), false},
      {"unknown main items anywhere", "00 " + in_mouse("00") + " 00 00", true},
      // Reserved items: the kernel keeps the pending usages, the first of them names the
      // collection.
      {"reserved item before Usage Mouse", "05 01 09 06 0c 09 02 a1 01 c0", false},
      {"reserved item after Usage Mouse", "05 01 09 02 0d 55 09 06 a1 01 c0", true},
      {"reserved item before an input", in_mouse("05 07 09 04 0c 05 09 09 01 81 02"), false},
      // Usage Minimum/Maximum count among the usages, in order.
      {"range before Usage Mouse", "05 01 19 06 29 06 09 02 a1 01 c0", false},
      {"range after Usage Mouse", "05 01 09 02 19 06 29 06 a1 01 c0", true},
      // What the kernel reads otherwise, or refuses.
      {"delimiter set", "05 01 a9 01 09 02 09 06 a9 00 a1 01 c0", false},
      {"usage page wider than 16 bits", "07 01 00 01 00 09 02 a1 01 c0", false},
      {"pop without push", in_mouse("b4"), false},
      {"unknown global tag", in_mouse("c4 01"), false},
      {"tag 15 prefix other than 0xFE", in_mouse("f0"), false},
      {"long item", in_mouse("fe 00 00"), false},
      {"collection left open", mouse, false},
      {"end collection without a collection", in_mouse("") + " c0", false},
      {"truncated item", in_mouse("") + " 05", false},
      {"no collection", "", false},
  };
  for (const auto &c : cases) {
    // Checks this reader alone, since the collection readers follow the recorded reading, which
    // treats reserved items and ranges differently.
    EXPECT_EQ(is_mouse_only(bytes_of(c.descriptor)), c.mouse_only) << c.name;
  }
}

// The lookup needs the descriptor to be sound only up to the first application collection: the
// mouse case ends in the middle of its items, with two collections still open, and yet gives its
// usage.
TEST(HidDescriptor, FirstUsageIsTheFirstApplicationCollections) {
  struct Case {
    const char *name;
    std::string descriptor;
    // Page, then usage; nullopt when none can be named. An application collection opened without a
    // usage gives nullopt here, whereas top_level_collections lists it as {1, 0, 0}. The input 06
    // 01 gives nullopt because its item promises two data bytes and holds one.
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
    // Presence is compared first and fatally, so that past this line both sides hold a value or
    // both are empty.
    ASSERT_EQ(usage.has_value(), c.usage.has_value()) << c.name;
    // Both are empty here, as the case expects, and there is nothing to dereference.
    if (!usage) continue;
    EXPECT_EQ(usage->usage_page, c.usage->first) << c.name;
    EXPECT_EQ(usage->usage, c.usage->second) << c.name;
  }
}

// Size, count and ID are global items that persist until changed, and an Output item turns their
// current values into a spec. Bits are size times count in 32 bits, rounded up to bytes, plus one
// byte for the ID. So 8 x 63 is 504 bits, 63 bytes, 64 with the ID.
TEST(OutputReportSpecs, FollowTheItemGrammar) {
  struct Case {
    const char *name;
    std::string descriptor;
    // Length in bytes, then report ID. The ID byte is counted even when no Report ID was given,
    // and the ID is then 0. At the extremes, 0x80000000 x 2 wraps to 0 bits and leaves 1 byte,
    // while 0xffffffff x 1 rounds up to 536870912 bytes and gives 536870913; the rounding itself
    // must therefore not wrap at 32 bits.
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
    // Compares the whole list, so a missing, extra or reordered spec fails. Specs found before a
    // truncated item are kept: 96 04 lacks its second data byte, yet the {5, 0} already read
    // remains. In fe 20 00 91 02 the long item claims 32 bytes, so the 91 02 inside it is not
    // taken for an Output item.
    EXPECT_EQ(parse_hid_output_report_specs(bytes_of(c.descriptor)), c.specs) << c.name;
  }
}

}  // namespace
}  // namespace qvn
