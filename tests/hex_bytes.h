// Byte fixtures written as hexadecimal text: "06 00 ab", and the recorded report descriptors
// kept one per NAME.hex file in that form.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvn::testing {

// "06 00 ab" -> {0x06, 0x00, 0xab}
inline std::vector<uint8_t> bytes_of(const std::string &hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  std::string token;
  while (in >> token) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return out;
}

// The bytes of DIR/NAME.hex; empty when the file cannot be read.
inline std::vector<uint8_t> bytes_of_file(const std::string &dir, const std::string &name) {
  std::ifstream in(dir + "/" + name + ".hex");
  std::ostringstream text;
  text << in.rdbuf();
  return bytes_of(text.str());
}

}  // namespace qvn::testing
