#include "hid_dpi/protocol.h"

#include <algorithm>
#include <charconv>

#include "common/hid_descriptor.h"
#include "common/log.h"

namespace qvn {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string &out, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
}

void append_hex_byte(std::string &out, uint8_t value) {
  out.push_back(kHexDigits[value >> 4]);
  out.push_back(kHexDigits[value & 0x0F]);
}

template <class T>
void append_dec(std::string &out, T value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// {n:>3}: a decimal right-aligned in three characters.
void append_dec_width3(std::string &out, size_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  for (auto len = res.ptr - buf; len < 3; ++len) out.push_back(' ');
  out.append(buf, res.ptr);
}

std::string tag(std::string_view label) {
  std::string line = "[HID DPI][";
  line.append(label);
  line.append("] ");
  return line;
}

}  // namespace

std::string_view protocol_label(DpiProtocol protocol) {
  switch (protocol) {
    case DpiProtocol::Nordic: return "Nordic";
    case DpiProtocol::TarnA: return "TarnA";
    case DpiProtocol::TarnC: return "TarnC";
  }
  return "?";
}

bool is_nordic_port(uint16_t usage_page, uint16_t usage) {
  return usage_page == kNordicUsagePage && usage == kNordicUsage;
}

bool is_target_port(uint16_t usage_page, uint16_t usage) {
  return is_nordic_port(usage_page, usage) || (usage_page == kTarnUsagePage && usage == kTarnUsage);
}

std::string format_hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  append_hex(out, bytes);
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
  for (uint8_t wanted : {uint8_t{0xF0}, uint8_t{0x00}}) {
    auto it = std::find_if(specs->begin(), specs->end(),
                           [&](const OutputReportSpec &s) { return s.report_id == wanted; });
    if (it != specs->end()) return *it;
  }
  return specs->front();
}

std::optional<DpiProtocol> detect_protocol(HidDevice &device, uint16_t usage_page, uint16_t usage,
                                           std::string_view path) {
  if (is_nordic_port(usage_page, usage)) return DpiProtocol::Nordic;

  const std::string family = tag(kTarnFamilyLabel);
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
  DpiProtocol protocol;
  if (spec->report_id == 0x00) {
    protocol = DpiProtocol::TarnA;
  } else if (spec->report_id == 0xF0) {
    protocol = DpiProtocol::TarnC;
  } else {
    std::string line = family + "unsupported Report ID=0x";
    append_hex_byte(line, spec->report_id);
    line.append("; closing path=");
    line.append(utf8_lossy(path));
    log_line(line);
    return std::nullopt;
  }
  std::string line = tag(protocol_label(protocol));
  line.append("protocol detected from Report ID=0x");
  append_hex_byte(line, spec->report_id);
  line.append(", output length=");
  append_dec(line, spec->length);
  line.append(" bytes");
  log_line(line);
  return protocol;
}

// The DPI-table request payloads, sent from byte 1 of the output report (byte 0: report ID).
static constexpr uint8_t kTarnARequest[] = {0x55, 0x0E, 0xA5, 0x0B, 0x30, 0x01, 0x01, 0x01};
static constexpr uint8_t kTarnCRequest[] = {0x0E, 0x01, 0x00, 0x2E};

std::vector<uint8_t> build_dpi_table_request(DpiProtocol protocol, const OutputReportSpec &spec) {
  std::span<const uint8_t> payload;
  if (protocol == DpiProtocol::TarnA) payload = kTarnARequest;
  if (protocol == DpiProtocol::TarnC) payload = kTarnCRequest;
  if (payload.empty()) return {};
  const size_t length = std::min<size_t>(spec.length, kMaxOutputReportLength);
  std::vector<uint8_t> buffer(length, 0);
  if (length == 0) return buffer;  // a parsed spec is never shorter than 1 byte
  buffer[0] = spec.report_id;
  const size_t copied = std::min(payload.size(), length - 1);
  std::copy_n(payload.begin(), copied, buffer.begin() + 1);
  return buffer;
}

void request_dpi_table(HidDevice &device, DpiProtocol protocol) {
  if (protocol == DpiProtocol::Nordic) return;
  const std::string prefix = tag(protocol_label(protocol));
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

namespace {

// Table frames of both protocols end in the same 13 bytes:
//   +0  current level, counted from 1
//   +1  six DPI values, u16 little-endian, level 1 first
// A table whose first three bytes are all 00 or all FF is absent: the default table stands in.
struct TableDecode {
  DpiTable table;
  size_t index;
};

TableDecode decode_table(uint8_t level, std::span<const uint8_t, 12> bytes) {
  TableDecode out{};
  const bool absent = (bytes[0] == 0x00 && bytes[1] == 0x00 && bytes[2] == 0x00) ||
                      (bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF);
  if (absent) {
    out.table = kDefaultDpiTable;
  } else {
    for (size_t i = 0; i < 6; ++i) {
      const uint16_t raw = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      out.table[i] = std::clamp(raw, kMinTableDpi, kMaxTableDpi);
    }
  }
  out.index = std::clamp<int>(int{level} - 1, 0, 5);
  return out;
}

void begin_report_line(std::string &line, DpiProtocol protocol, std::span<const uint8_t> report) {
  line.reserve(64 + report.size() * 3 + 80);
  line.append("[HID DPI][");
  line.append(protocol_label(protocol));
  line.append("] IN ");
  append_dec_width3(line, report.size());
  line.append(" bytes: ");
  append_hex(line, report);
  line.append(" | ");
}

uint16_t table_report(DpiProtocol protocol, DpiTable &table, std::span<const uint8_t> report,
                      uint8_t level, std::span<const uint8_t, 12> table_bytes) {
  const TableDecode decoded = decode_table(level, table_bytes);
  table = decoded.table;
  const uint16_t dpi = table[decoded.index];
  std::string line;
  begin_report_line(line, protocol, report);
  line.append("DPI table=[");
  for (size_t i = 0; i < table.size(); ++i) {
    if (i != 0) line.append(", ");
    append_dec(line, table[i]);
  }
  line.append("], current index=");
  append_dec(line, decoded.index);
  line.append(", DPI=");
  append_dec(line, dpi);
  log_line(line);
  return dpi;
}

std::optional<uint16_t> level_report(DpiProtocol protocol, const DpiTable &table,
                                     std::span<const uint8_t> report, uint8_t level,
                                     uint8_t rate_code) {
  if (level < 1 || level > 6) return std::nullopt;
  const size_t index = level - 1;
  const int rate = std::max(int{rate_code} - 1, 0);  // shown only
  const uint16_t dpi = table[index];
  std::string line;
  begin_report_line(line, protocol, report);
  line.append("index=");
  append_dec(line, index);
  line.append(", rate=");
  append_dec(line, rate);
  line.append(", DPI=");
  append_dec(line, dpi);
  log_line(line);
  return dpi;
}

// The frame starts at the first of the report's first four bytes that is one of the markers.
std::optional<size_t> frame_start(std::span<const uint8_t> report,
                                  std::initializer_list<uint8_t> markers) {
  const size_t limit = std::min<size_t>(report.size(), 4);
  for (size_t i = 0; i < limit; ++i) {
    if (std::find(markers.begin(), markers.end(), report[i]) != markers.end()) return i;
  }
  return std::nullopt;
}

// Nordic:
//   0  1  0x06
//   1  2  unused
//   3  2  current DPI, u16 LE, taken as is
std::optional<uint16_t> decode_nordic(std::span<const uint8_t> r) {
  if (r.size() < 5 || r[0] != 0x06) return std::nullopt;
  const uint16_t dpi = static_cast<uint16_t>(r[3] | (r[4] << 8));
  std::string line;
  begin_report_line(line, DpiProtocol::Nordic, r);
  line.append("DPI=");
  append_dec(line, dpi);
  log_line(line);
  return dpi;
}

// TarnA, offsets from the frame start (the first 0xAA among bytes 0..3):
//   table (type 0x0E, >= 25 bytes): 0 AA | 1 0E | 2..11 unused | 12 level | 13..24 table
//   level (type 0xFA, >= 11 bytes): 0 AA | 1 FA | 2..7 unused | 8 0x10 | 9 level | 10 rate code
std::optional<uint16_t> decode_tarn_a(DpiTable &table, std::span<const uint8_t> r) {
  const auto start = frame_start(r, {0xAA});
  if (!start) return std::nullopt;
  const auto f = r.subspan(*start);
  if (f.size() < 2) return std::nullopt;
  if (f[1] == 0x0E && f.size() >= 25) {
    return table_report(DpiProtocol::TarnA, table, r, f[12], f.subspan<13, 12>());
  }
  if (f[1] == 0xFA && f.size() >= 11 && f[8] == 0x10) {
    return level_report(DpiProtocol::TarnA, table, r, f[9], f[10]);
  }
  return std::nullopt;
}

// TarnC, offsets from the frame start (the first 0x0E or 0xFA among bytes 0..3); no marker byte:
//   table (type 0x0E, >= 24 bytes): 0 0E | 1..10 unused | 11 level | 12..23 table
//   level (type 0xFA, >= 10 bytes): 0 FA | 1..7 unused | 8 level | 9 rate code
std::optional<uint16_t> decode_tarn_c(DpiTable &table, std::span<const uint8_t> r) {
  const auto start = frame_start(r, {0x0E, 0xFA});
  if (!start) return std::nullopt;
  const auto f = r.subspan(*start);
  if (f[0] == 0x0E && f.size() >= 24) {
    return table_report(DpiProtocol::TarnC, table, r, f[11], f.subspan<12, 12>());
  }
  if (f[0] == 0xFA && f.size() >= 10) {
    return level_report(DpiProtocol::TarnC, table, r, f[8], f[9]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> decode_input_report(DpiProtocol protocol, DpiTable &table,
                                            std::span<const uint8_t> report) {
  if (report.empty()) return std::nullopt;
  switch (protocol) {
    case DpiProtocol::Nordic: return decode_nordic(report);
    case DpiProtocol::TarnA: return decode_tarn_a(table, report);
    case DpiProtocol::TarnC: return decode_tarn_c(table, report);
  }
  return std::nullopt;
}

}  // namespace qvn
