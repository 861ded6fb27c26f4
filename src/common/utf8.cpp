#include "common/utf8.h"

#include "common/hex.h"

namespace qvn {

std::string utf8_lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Continuation bytes needed and the allowed range of the first one; the narrowed ranges
    // exclude overlongs (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2, lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2, hi = 0x9F;
    } else if (lead == 0xF0) {
      need = 3, lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3, hi = 0x8F;
    } else {
      // C0, C1, F5..FF and stray continuation bytes never start a character.
      out.append(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      const unsigned char c = s[j];
      const unsigned char l = got == 0 ? lo : 0x80;
      const unsigned char h = got == 0 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(text.substr(i, j - i));
    } else {
      // The maximal invalid subpart becomes one replacement; the byte that broke it is read
      // again as the start of what follows.
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

std::string printable(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  const auto escape = [&](unsigned char c) {
    out.append("\\u00");
    append_hex_byte(out, c);
  };
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      escape(static_cast<unsigned char>(valid[++i]));  // U+0080 to U+009F, the C1 controls
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace qvn
