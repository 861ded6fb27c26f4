// A valid Brotli stream that stores its text uncompressed (RFC 7932: uncompressed meta-blocks of
// at most 64 KiB each, then an empty last one), so that the tests feed the real decoder without
// linking an encoder, which a build for another system does not have.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace qvn::testing {

inline std::string brotli_stored(const std::string &text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  const auto put = [&](uint32_t value, int n) {  // least significant bit first
    bits |= value << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<char>(bits & 0xff));
      bits >>= 8;
      count -= 8;
    }
  };
  const auto pad = [&] {
    if (count > 0) put(0, 8 - count);
  };
  put(0, 1);  // WBITS: a 16-bit window
  for (size_t at = 0; at < text.size(); at += 65536) {
    const size_t size = std::min<size_t>(65536, text.size() - at);
    put(0, 1);                                 // ISLAST: no
    put(0, 2);                                 // MNIBBLES: four
    put(static_cast<uint32_t>(size - 1), 16);  // MLEN - 1
    put(1, 1);                                 // ISUNCOMPRESSED
    pad();
    out.append(text, at, size);
  }
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  pad();
  return out;
}

}  // namespace qvn::testing
