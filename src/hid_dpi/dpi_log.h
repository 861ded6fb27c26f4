// The pieces every line of the DPI monitor's diagnostics is built from.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace qvn {

// The start of every DPI monitor line: "[HID DPI] " for the monitor itself,
// "[HID DPI][{label}] " for one protocol or port class.
inline std::string dpi_tag(std::string_view label = {}) {
  std::string tag = "[HID DPI]";
  if (!label.empty()) {
    tag.push_back('[');
    tag.append(label);
    tag.push_back(']');
  }
  tag.push_back(' ');
  return tag;
}

// A decimal number, appended without a temporary string.
template <class T>
void append_dec(std::string &out, T value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace qvn
