// Hex byte arguments: "06 00 ab", "0600ab" or "0600 ab" are the same three bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qvn::cli {

// Pairs of hexadecimal digits; white space may stand between pairs, never inside one.
// Errors name what is wrong ("odd number of digits in \"abc\"", "'g' is not a hex digit").
Result<std::vector<uint8_t>> parse_hex_bytes(std::string_view text);

// True when the text holds nothing but hex digits and white space (and at least one digit):
// a descriptor file written as hex text rather than raw bytes.
bool looks_like_hex_text(std::string_view text);

}  // namespace qvn::cli
