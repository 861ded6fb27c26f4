// Text helpers every module uses: hexadecimal byte lists, UTF-8 made safe to print, and the
// numbers of pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/fixed_number.h"
#include "common/hex.h"
#include "common/utf8.h"

namespace qvn {
namespace {

// The bytes are joined with single spaces, so a lone byte has no separator beside it and an empty
// list gives an empty string.
TEST(FormatHex, TwoLowerCaseDigitsPerByteSeparatedBySpaces) {
  EXPECT_EQ(format_hex(std::vector<uint8_t>{0x06, 0x00, 0xab}), "06 00 ab");
  EXPECT_EQ(format_hex(std::vector<uint8_t>{0xff}), "ff");
  EXPECT_EQ(format_hex({}), "");
}

TEST(FixedNumber, RoundsAndDropsTrailingZeros) {
  struct Case {
    double value;
    int decimals;
    const char *text;
  };
  // The rows cover the ends of the range as well as plain rounding. -0.001 at two decimals rounds
  // to zero and must lose its sign too, 2.999 carries into the whole part, 1e20 is beyond what a
  // 64-bit integer holds, and NaN and infinity come out as "0".
  const Case cases[] = {
      {0, 2, "0"},
      {-0.001, 2, "0"},
      {1.5, 2, "1.5"},
      {-12.34, 2, "-12.34"},
      {0.05, 2, "0.05"},
      {0.0004, 3, "0"},
      {0.007, 3, "0.007"},
      {2.999, 2, "3"},
      {-0.999, 2, "-1"},
      {3.14159, 0, "3"},
      {0.000123, 6, "0.000123"},
      {1234567.891, 3, "1234567.891"},
      {1e20, 2, "100000000000000000000"},
      {0.5, 9, "0.5"},
      {std::nan(""), 2, "0"},
      {-INFINITY, 1, "0"},
  };
  for (const Case &c : cases) EXPECT_EQ(fixed_number(c.value, c.decimals), c.text) << c.value;
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  // The three bytes of U+FFFD, the replacement character. One stands for the longest prefix that
  // could still have begun a valid character: E2 82 at the end gives one. E0 80 80 gives three,
  // because 80 may not follow E0, so each byte fails by itself.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"ascii", "/dev/hidraw0", "/dev/hidraw0"},
      {"valid 2, 3 and 4 byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"overlong two-byte", "\xC0\x80", r + r},
      {"overlong three-byte", "a\xE0\x80\x80z", "a" + r + r + r + "z"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"never a lead byte", "\xF5\xFF", r + r},
      {"stray continuation", "x\x80y", "x" + r + "y"},
      {"truncated at end", "ab\xE2\x82", "ab" + r},
      {"truncated before ascii", "\xF0\x9F\x98z", r + "z"},
      {"truncated then valid", "\xE2\x82\xC3\xA9", r + "\xC3\xA9"},
  };
  for (const auto &c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
}

TEST(Printable, EscapesEveryControlCharacterOfValidText) {
  struct Case {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"plain text and other scripts stay", "/dev/input/event3 鼠标 é", "/dev/input/event3 鼠标 é"},
      {"C0: a terminal's title and a line break", "\x1b]0;x\x07\n\t",
       "\\u001b]0;x\\u0007\\u000a\\u0009"},
      {"DEL", "a\x7f", "a\\u007f"},
      {"C1 as UTF-8: CSI and NEL",
       "\xC2\x9b"
       "2J\xC2\x85",
       "\\u009b2J\\u0085"},
      {"the first character above C1 stays", "\xC2\xA0", "\xC2\xA0"},
      {"invalid UTF-8 first made valid", "\xFF\x1b", "\xEF\xBF\xBD\\u001b"},
  };
  for (const auto &c : cases) EXPECT_EQ(printable(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace qvn
