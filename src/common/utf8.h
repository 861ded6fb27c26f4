// Text from the outside (device paths, product strings, recorded lines) made safe to print.
#pragma once

#include <string>
#include <string_view>

namespace qvn {

// Bytes as text with every invalid UTF-8 sequence (overlong, surrogate, above U+10FFFF,
// truncated, stray continuation) replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view text);

}  // namespace qvn
