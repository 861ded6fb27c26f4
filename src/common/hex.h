// Lower-case hexadecimal text, the one way every log line, listing and JSON escape writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qvn {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Two digits, zero-filled: "0a".
inline void append_hex_byte(std::string &out, uint8_t value) {
  out.push_back(kHexDigits[value >> 4]);
  out.push_back(kHexDigits[value & 0x0F]);
}

// Bytes as "06 00 ab": two digits each, one space between.
inline void append_hex_bytes(std::string &out, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    append_hex_byte(out, bytes[i]);
  }
}

inline std::string format_hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  append_hex_bytes(out, bytes);
  return out;
}

inline std::string hex2(uint8_t value) {
  std::string out;
  append_hex_byte(out, value);
  return out;
}

// Four digits, zero-filled: "00ff".
inline std::string hex4(uint16_t value) {
  std::string out;
  append_hex_byte(out, static_cast<uint8_t>(value >> 8));
  append_hex_byte(out, static_cast<uint8_t>(value & 0xFF));
  return out;
}

}  // namespace qvn
