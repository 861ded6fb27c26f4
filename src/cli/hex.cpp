/*
 * Turns hex text into bytes and tells whether a text looks like hex at all. Both functions share
 * the same digit and white space tests, but only the parser checks that digits come in pairs.
 */
#include "cli/hex.h"

#include <string>

namespace qvn::cli {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

Result<std::vector<uint8_t>> parse_hex_bytes(std::string_view text) {
  // Empty or blank text succeeds with no bytes; callers that need some must check.
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    for (char c : token) {
      if (digit_value(c) < 0) {
        // Unsigned, so that a byte above 127 is reported as, say, 195 and not as a negative
        // number.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) return make_error(std::string("'") + c + "' is not a hex digit");
        return make_error("byte " + std::to_string(u) + " is not a hex digit");
      }
    }
    // Counted per token: "060 0ab" has six digits but is refused at "060".
    if (token.size() % 2 != 0) {
      return make_error("odd number of digits in \"" + std::string(token) + "\"");
    }
    for (size_t k = 0; k < token.size(); k += 2) {
      // "ab" gives 10 * 16 + 11 = 171.
      bytes.push_back(static_cast<uint8_t>(digit_value(token[k]) * 16 + digit_value(token[k + 1])));
    }
    i = end;
  }
  return bytes;
}

// Pairing is not checked, so "abc" passes here and fails in parse_hex_bytes.
bool looks_like_hex_text(std::string_view text) {
  bool any_digit = false;
  for (char c : text) {
    if (digit_value(c) >= 0) {
      any_digit = true;
    } else if (!is_space(c)) {
      return false;
    }
  }
  return any_digit;
}

}  // namespace qvn::cli
