// Text from the outside (device paths, product strings, recorded lines) made safe to print.
#pragma once

#include <string>
#include <string_view>

namespace qvn {

// Bytes as text with every invalid UTF-8 sequence (overlong, surrogate, above U+10FFFF,
// truncated, stray continuation) replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view text);

// utf8_lossy's text with every control character (C0, DEL and C1; tab and newline too) written
// as \u00XX, for one line on a terminal: echoed text can then neither move the cursor, retitle
// the window nor break the line.
std::string printable(std::string_view text);

}  // namespace qvn
