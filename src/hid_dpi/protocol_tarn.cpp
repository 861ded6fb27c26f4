#include "hid_dpi/protocol_tarn.h"

#include <algorithm>
#include <initializer_list>

#include "common/log.h"
#include "hid_dpi/dpi_log.h"

namespace qvn {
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

uint16_t table_report(std::string_view label, DpiTable &table, std::span<const uint8_t> report,
                      uint8_t level, std::span<const uint8_t, 12> table_bytes) {
  const TableDecode decoded = decode_table(level, table_bytes);
  table = decoded.table;
  const uint16_t dpi = table[decoded.index];
  std::string line = report_line_prefix(label, report);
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

std::optional<uint16_t> level_report(std::string_view label, const DpiTable &table,
                                     std::span<const uint8_t> report, uint8_t level,
                                     uint8_t rate_code) {
  if (level < 1 || level > 6) return std::nullopt;
  const size_t index = level - 1;
  const int rate = std::max(int{rate_code} - 1, 0);  // shown only
  const uint16_t dpi = table[index];
  std::string line = report_line_prefix(label, report);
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

}  // namespace

// TarnA, offsets from the frame start (the first 0xAA among bytes 0..3):
//   table (type 0x0E, >= 25 bytes): 0 AA | 1 0E | 2..11 unused | 12 level | 13..24 table
//   level (type 0xFA, >= 11 bytes): 0 AA | 1 FA | 2..7 unused | 8 0x10 | 9 level | 10 rate code
std::optional<uint16_t> decode_tarn_a(DpiTable &table, std::span<const uint8_t> r) {
  const auto start = frame_start(r, {kTarnAFrameMarker});
  if (!start) return std::nullopt;
  const auto f = r.subspan(*start);
  if (f.size() < 2) return std::nullopt;
  if (f[1] == kTarnTableFrame && f.size() >= 25) {
    return table_report(kTarnAProtocol.label, table, r, f[12], f.subspan<13, 12>());
  }
  if (f[1] == kTarnLevelFrame && f.size() >= 11 && f[8] == kTarnALevelMarker) {
    return level_report(kTarnAProtocol.label, table, r, f[9], f[10]);
  }
  return std::nullopt;
}

// TarnC, offsets from the frame start (the first 0x0E or 0xFA among bytes 0..3); no marker byte:
//   table (type 0x0E, >= 24 bytes): 0 0E | 1..10 unused | 11 level | 12..23 table
//   level (type 0xFA, >= 10 bytes): 0 FA | 1..7 unused | 8 level | 9 rate code
std::optional<uint16_t> decode_tarn_c(DpiTable &table, std::span<const uint8_t> r) {
  const auto start = frame_start(r, {kTarnTableFrame, kTarnLevelFrame});
  if (!start) return std::nullopt;
  const auto f = r.subspan(*start);
  if (f[0] == kTarnTableFrame && f.size() >= 24) {
    return table_report(kTarnCProtocol.label, table, r, f[11], f.subspan<12, 12>());
  }
  if (f[0] == kTarnLevelFrame && f.size() >= 10) {
    return level_report(kTarnCProtocol.label, table, r, f[8], f[9]);
  }
  return std::nullopt;
}

}  // namespace qvn
