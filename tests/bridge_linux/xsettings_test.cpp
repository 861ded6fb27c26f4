// The XSETTINGS property parser against blobs built here in either byte order (well-formed,
// malformed, hostile, cut short), and the window scale chosen from GDK_SCALE and the desktop's
// setting.
#include "bridge/linux/xsettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvn::bridge::linux_x11 {
namespace {

constexpr const char *kScale = "Gdk/WindowScalingFactor";

// Writes an _XSETTINGS_SETTINGS value field by field; the header's count is given, not counted,
// so a blob can claim more or fewer settings than it holds.
class Blob {
 public:
  Blob(bool big_endian, uint32_t count, std::optional<uint8_t> order = std::nullopt)
      : big_(big_endian) {
    bytes.push_back(order.value_or(big_endian ? 'B' : 'l'));
    bytes.insert(bytes.end(), 3, 0);
    card(7, 4);  // serial
    card(count, 4);
  }

  Blob &card(uint32_t v, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (big_ ? size - 1 - i : i);
      bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
  }
  Blob &text(const std::string &s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.insert(bytes.end(), (4 - s.size() % 4) % 4, 0);
    return *this;
  }
  Blob &head(uint8_t type, const std::string &name) {
    card(type, 1).card(0, 1).card(static_cast<uint32_t>(name.size()), 2).text(name);
    return card(3, 4);  // last-change serial
  }
  Blob &integer(const std::string &name, int32_t v) {
    return head(0, name).card(static_cast<uint32_t>(v), 4);
  }
  Blob &string(const std::string &name, const std::string &v) {
    return head(1, name).card(static_cast<uint32_t>(v.size()), 4).text(v);
  }
  Blob &colour(const std::string &name) {
    return head(2, name).card(0x1234, 2).card(0x5678, 2).card(0x9abc, 2).card(0xffff, 2);
  }

  std::vector<uint8_t> bytes;

 private:
  bool big_;
};

// The scale among settings of every type, names of every length modulo 4 and an empty string.
std::vector<uint8_t> desktop(bool big_endian, int32_t scale = 2) {
  return Blob(big_endian, 6)
      .string("Net/ThemeName", "Adwaita-dark")
      .colour("Gtk/Color")
      .string("Gtk/IMModule", "")
      .integer(kScale, scale)
      .integer("Xft/DPI", 196608)
      .string("Net/IconThemeName", "Papirus")
      .bytes;
}

struct ParseCase {
  const char *name;
  std::vector<uint8_t> blob;
  std::string setting;
  std::optional<int32_t> expected;
};

class XsettingsInteger : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XsettingsInteger, ReadsOnlyWellFormedIntegers) {
  const ParseCase &c = GetParam();
  EXPECT_EQ(xsettings_integer(c.blob, c.setting), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Blobs, XsettingsInteger,
    ::testing::Values(
        ParseCase{"little_endian_among_others", desktop(false), kScale, 2},
        ParseCase{"big_endian_among_others", desktop(true), kScale, 2},
        ParseCase{"other_integer_after_it", desktop(true), "Xft/DPI", 196608},
        ParseCase{"negative_value_kept_signed", desktop(false, -3), kScale, -3},
        ParseCase{"order_byte_0_is_little_endian", Blob(false, 1, 0x00).integer(kScale, 2).bytes,
                  kScale, 2},
        ParseCase{"order_byte_1_is_big_endian", Blob(true, 1, 0x01).integer(kScale, 3).bytes,
                  kScale, 3},
        ParseCase{"unknown_byte_order", Blob(false, 1, 'x').integer(kScale, 2).bytes, kScale,
                  std::nullopt},
        ParseCase{"name_not_present", desktop(false), "Gdk/UnscaledDPI", std::nullopt},
        ParseCase{"prefix_of_a_name_is_not_it", desktop(false), "Gdk/WindowScaling", std::nullopt},
        ParseCase{"name_holds_a_string", desktop(false), "Net/ThemeName", std::nullopt},
        ParseCase{"name_holds_a_colour", desktop(true), "Gtk/Color", std::nullopt},
        ParseCase{"no_settings", Blob(false, 0).bytes, kScale, std::nullopt},
        ParseCase{"count_governs_not_the_bytes", Blob(false, 0).integer(kScale, 2).bytes, kScale,
                  std::nullopt},
        ParseCase{"bytes_after_the_last_setting_ignored",
                  Blob(false, 1).integer(kScale, 2).text("junk").bytes, kScale, 2},
        ParseCase{"huge_count", Blob(false, 0xffffffff).integer(kScale, 2).bytes, kScale,
                  std::nullopt},
        ParseCase{"unknown_type", Blob(false, 2).integer(kScale, 2).head(3, "X/Y").card(0, 4).bytes,
                  kScale, std::nullopt},
        ParseCase{"name_given_twice", Blob(false, 2).integer(kScale, 2).integer(kScale, 1).bytes,
                  kScale, std::nullopt},
        ParseCase{"huge_name_length",
                  Blob(false, 1)
                      .card(0, 1)
                      .card(0, 1)
                      .card(0xffff, 2)
                      .text(kScale)
                      .card(0, 4)
                      .card(0, 4)
                      .bytes,
                  kScale, std::nullopt},
        ParseCase{
            "huge_string_length",
            Blob(true, 2).integer(kScale, 2).head(1, "S").card(0xffffffff, 4).text("abcd").bytes,
            kScale, std::nullopt},
        ParseCase{"string_length_just_past_the_end",
                  Blob(false, 2).integer(kScale, 2).head(1, "S").card(5, 4).text("abcd").bytes,
                  kScale, std::nullopt},
        ParseCase{"empty", {}, kScale, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// Every byte cut from the end of a valid blob leaves it malformed: nothing, and no read past the
// shortened buffer (its own allocation, so sanitizers would see one).
TEST(XsettingsInteger, CutShortAtEveryOffsetGivesNothing) {
  for (bool big_endian : {false, true}) {
    const std::vector<uint8_t> whole = desktop(big_endian);
    ASSERT_EQ(xsettings_integer(whole, kScale), 2);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
      EXPECT_EQ(xsettings_integer(cut, kScale), std::nullopt)
          << (big_endian ? "big" : "little") << " endian, " << size << " bytes";
    }
  }
}

TEST(WindowScale, EnvironmentThenDesktopThenOne) {
  struct {
    const char *gdk_scale;
    std::optional<int32_t> desktop;
    int scale;
  } cases[] = {
      {nullptr, std::nullopt, 1},
      {nullptr, 2, 2},
      {nullptr, 3, 3},
      {nullptr, 0, 1},
      {nullptr, -2, 1},
      {"2", std::nullopt, 2},
      {"1", 2, 1},  // GDK_SCALE set wins over the desktop
      {"3", 2, 3},
      // Set but unreadable still fixes the scale at 1 in GDK, whatever the desktop says.
      {"", 2, 1},
      {"0", 2, 1},
      {"x", 2, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(window_scale(c.gdk_scale, c.desktop), c.scale)
        << (c.gdk_scale ? c.gdk_scale : "(unset)") << ", desktop "
        << (c.desktop ? std::to_string(*c.desktop) : "(none)");
  }
}

}  // namespace
}  // namespace qvn::bridge::linux_x11
