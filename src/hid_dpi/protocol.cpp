#include "hid_dpi/protocol.h"

#include <algorithm>
#include <charconv>

#include "common/hex.h"
#include "common/hid_descriptor.h"
#include "common/log.h"
#include "hid_dpi/dpi_log.h"
#include "hid_dpi/protocol_nordic.h"
#include "hid_dpi/protocol_tarn.h"

namespace qvn {
namespace {

// One row per protocol, in DpiProtocol order.
constexpr std::array kProtocols = {kNordicProtocol, kTarnAProtocol, kTarnCProtocol};
static_assert([] {
  for (size_t i = 0; i < kProtocols.size(); ++i) {
    if (static_cast<size_t>(kProtocols[i].protocol) != i) return false;
  }
  return true;
}());

// {n:>3}: a decimal right-aligned in three characters.
void append_dec_width3(std::string &out, size_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  for (auto len = res.ptr - buf; len < 3; ++len) out.push_back(' ');
  out.append(buf, res.ptr);
}

bool on_port(const PortClass &port, uint16_t usage_page, uint16_t usage) {
  return port.usage_page == usage_page && port.usage == usage;
}

}  // namespace

std::span<const DpiProtocolEntry> dpi_protocols() { return kProtocols; }

const DpiProtocolEntry *find_protocol(DpiProtocol protocol) {
  const auto index = static_cast<size_t>(protocol);
  return index < kProtocols.size() ? &kProtocols[index] : nullptr;
}

std::string_view protocol_label(DpiProtocol protocol) {
  const DpiProtocolEntry *entry = find_protocol(protocol);
  return entry ? entry->label : "?";
}

std::optional<std::string_view> port_class_label(uint16_t usage_page, uint16_t usage) {
  for (const DpiProtocolEntry &entry : kProtocols) {
    if (on_port(entry.port, usage_page, usage)) return entry.port.label;
  }
  return std::nullopt;
}

bool is_target_port(uint16_t usage_page, uint16_t usage) {
  return port_class_label(usage_page, usage).has_value();
}

std::string format_hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  append_hex_bytes(out, bytes);
  return out;
}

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

// Interpreted here: Output (main, tag 9), Report Size (global 7), Report ID (global 8),
// Report Count (global 9). Nothing resets on main items, Push/Pop are not honoured.
std::vector<OutputReportSpec> parse_hid_output_report_specs(std::span<const uint8_t> d) {
  std::vector<OutputReportSpec> specs;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint8_t report_id = 0;
  walk_descriptor_items(d, [&](const DescriptorItem &item) {
    if (item.type == 1) {
      if (item.tag == 7) report_size = item.data;
      if (item.tag == 8) report_id = static_cast<uint8_t>(item.data & 0xFF);
      if (item.tag == 9) report_count = item.data;
    } else if (item.type == 0 && item.tag == 9) {
      const uint32_t bits = report_size * report_count;  // wraps, like the device's own math
      const uint32_t bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
      specs.push_back(OutputReportSpec{bytes + 1, report_id});
    }
    return true;
  });
  return specs;
}

std::optional<DescriptorUsage> first_descriptor_usage(std::span<const uint8_t> d) {
  std::optional<uint16_t> page, usage;
  walk_descriptor_items(d, [&](const DescriptorItem &item) {
    if (item.type == 1 && item.tag == 0 && !page) page = static_cast<uint16_t>(item.data);
    if (item.type == 2 && item.tag == 0 && !usage) {
      usage = static_cast<uint16_t>(item.data);
      // A four-byte Usage is an extended usage: its high half is the usage page.
      if (item.size == 4 && !page) page = static_cast<uint16_t>(item.data >> 16);
    }
    return !(page && usage);
  });
  if (!page || !usage) return std::nullopt;
  return DescriptorUsage{*page, *usage};
}

namespace {

// Reads the descriptor into a zero-filled buffer and parses what was read; none if the read
// failed (the error is not reported).
std::optional<std::vector<OutputReportSpec>> read_output_specs(HidDevice &device) {
  std::vector<uint8_t> buffer(kReportDescriptorBufferSize, 0);
  auto read = device.get_report_descriptor(buffer);
  if (!read) return std::nullopt;
  const size_t n = std::min(read.value(), buffer.size());
  return parse_hid_output_report_specs(std::span<const uint8_t>(buffer.data(), n));
}

}  // namespace

std::optional<OutputReportSpec> hid_output_report_spec(HidDevice &device) {
  auto specs = read_output_specs(device);
  if (!specs || specs->empty()) return std::nullopt;
  for (uint8_t wanted : {kTarnCOutputReportId, kTarnAOutputReportId}) {
    auto it = std::find_if(specs->begin(), specs->end(),
                           [&](const OutputReportSpec &s) { return s.report_id == wanted; });
    if (it != specs->end()) return *it;
  }
  return specs->front();
}

std::optional<DpiProtocol> detect_protocol(HidDevice &device, uint16_t usage_page, uint16_t usage,
                                           std::string_view path) {
  const auto port_label = port_class_label(usage_page, usage);
  if (!port_label) return std::nullopt;
  for (const DpiProtocolEntry &entry : kProtocols) {
    if (on_port(entry.port, usage_page, usage) && !entry.output_report_id) return entry.protocol;
  }

  // A shared port class: the descriptor's output report tells its protocols apart.
  const std::string family = dpi_tag(*port_label);
  if (auto specs = read_output_specs(device); specs && !specs->empty()) {
    std::string line = family;
    line.append("found ");
    append_dec(line, specs->size());
    line.append(" output reports in descriptor: [");
    for (size_t i = 0; i < specs->size(); ++i) {
      if (i != 0) line.append(", ");
      line.append("0x");
      append_hex_byte(line, (*specs)[i].report_id);
      line.push_back('(');
      append_dec(line, (*specs)[i].length);
      line.append("B)");
    }
    line.append("]; path=");
    line.append(utf8_lossy(path));
    log_line(line);
  }

  const auto spec = hid_output_report_spec(device);
  if (!spec) {
    log_line(family + "cannot read output Report ID; closing path=" + utf8_lossy(path));
    return std::nullopt;
  }
  const auto match =
      std::find_if(kProtocols.begin(), kProtocols.end(), [&](const DpiProtocolEntry &e) {
        return on_port(e.port, usage_page, usage) && e.output_report_id == spec->report_id;
      });
  if (match == kProtocols.end()) {
    std::string line = family + "unsupported Report ID=0x";
    append_hex_byte(line, spec->report_id);
    line.append("; closing path=");
    line.append(utf8_lossy(path));
    log_line(line);
    return std::nullopt;
  }
  std::string line = dpi_tag(match->label);
  line.append("protocol detected from Report ID=0x");
  append_hex_byte(line, spec->report_id);
  line.append(", output length=");
  append_dec(line, spec->length);
  line.append(" bytes");
  log_line(line);
  return match->protocol;
}

std::vector<uint8_t> build_dpi_table_request(DpiProtocol protocol, const OutputReportSpec &spec) {
  const DpiProtocolEntry *entry = find_protocol(protocol);
  if (!entry || entry->table_request.empty()) return {};
  const std::span<const uint8_t> payload = entry->table_request;
  const size_t length = std::min<size_t>(spec.length, kMaxOutputReportLength);
  std::vector<uint8_t> buffer(length, 0);
  if (length == 0) return buffer;  // a parsed spec is never shorter than 1 byte
  buffer[0] = spec.report_id;
  const size_t copied = std::min(payload.size(), length - 1);
  std::copy_n(payload.begin(), copied, buffer.begin() + 1);
  return buffer;
}

void request_dpi_table(HidDevice &device, DpiProtocol protocol) {
  const DpiProtocolEntry *entry = find_protocol(protocol);
  if (!entry || entry->table_request.empty()) return;
  const std::string prefix = dpi_tag(entry->label);
  const auto spec = hid_output_report_spec(device);
  if (!spec) {
    log_line(prefix + "no writable output report found in HID descriptor");
    return;
  }
  const std::vector<uint8_t> buffer = build_dpi_table_request(protocol, *spec);
  auto written = device.write(buffer);
  if (!written) {
    log_line(prefix + "failed to request current DPI table: " + written.error());
    return;
  }
  std::string line = prefix;
  line.append("requested current DPI table (");
  append_dec(line, written.value());
  line.append(" bytes written, report_id=0x");
  append_hex_byte(line, spec->report_id);
  line.append(")");
  log_line(line);
}

std::string report_line_prefix(std::string_view label, std::span<const uint8_t> report) {
  std::string line = dpi_tag(label);
  line.reserve(64 + report.size() * 3 + 80);
  line.append("IN ");
  append_dec_width3(line, report.size());
  line.append(" bytes: ");
  append_hex_bytes(line, report);
  line.append(" | ");
  return line;
}

std::optional<uint16_t> decode_input_report(DpiProtocol protocol, DpiTable &table,
                                            std::span<const uint8_t> report) {
  if (report.empty()) return std::nullopt;
  const DpiProtocolEntry *entry = find_protocol(protocol);
  return entry ? entry->decode(table, report) : std::nullopt;
}

}  // namespace qvn
