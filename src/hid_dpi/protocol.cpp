/*
 * Ties a vendor HID port to a known DPI protocol, then serves it from one table of protocol rows.
 * An opened port goes through detect_protocol first, which settles on a row by port class alone
 * or, where a class is shared, by an output report from the descriptor. The resulting DpiProtocol
 * value keys the later calls: request_dpi_table writes the row's request and decode_input_report
 * calls the row's decoder. No per-port state is kept here; the caller holds the protocol and the
 * DPI table.
 */
#include "hid_dpi/protocol.h"

#include <algorithm>
#include <charconv>

#include "common/hex.h"
#include "common/log.h"
#include "common/utf8.h"
#include "hid_dpi/dpi_log.h"
#include "hid_dpi/protocol_nordic.h"
#include "hid_dpi/protocol_tarn.h"

namespace qvn {
namespace {

// One row per protocol, in DpiProtocol order.
constexpr std::array kProtocols = {kNordicProtocol, kTarnAProtocol, kTarnCProtocol};
// find_protocol uses the enum value as an index, so a misplaced row would give a protocol
// another's decoder and request. TarnC, with the value 2, must sit at index 2 or the build stops.
static_assert([] {
  for (size_t i = 0; i < kProtocols.size(); ++i) {
    if (static_cast<size_t>(kProtocols[i].protocol) != i) return false;
  }
  return true;
}());

// {n:>3}: a decimal right-aligned in three characters.
void append_dec_width3(std::string &out, size_t value) {
  // 24 characters hold the 20 digits of the largest 64-bit value, so to_chars has room. 5 gets two
  // spaces, 25 gets one, and 1234 is written whole.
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
  // Rows that share a port class also share its label, so the first hit will do: 0xFF01/0x0010
  // stops at the TarnA row and gives "TarnA/TarnC".
  for (const DpiProtocolEntry &entry : kProtocols) {
    if (on_port(entry.port, usage_page, usage)) return entry.port.label;
  }
  return std::nullopt;
}

bool is_target_port(uint16_t usage_page, uint16_t usage) {
  return port_class_label(usage_page, usage).has_value();
}

namespace {

// Reads the descriptor into a zero-filled buffer and parses what was read; none if the read
// failed (the error is not reported).
std::optional<std::vector<OutputReportSpec>> read_output_specs(HidDevice &device) {
  std::vector<uint8_t> buffer(kReportDescriptorBufferSize, 0);
  auto read = device.get_report_descriptor(buffer);
  if (!read) return std::nullopt;
  // Capped so that the span cannot reach past the buffer, whatever count the read returns.
  const size_t n = std::min(read.value(), buffer.size());
  return parse_hid_output_report_specs(std::span<const uint8_t>(buffer.data(), n));
}

}  // namespace

std::optional<OutputReportSpec> hid_output_report_spec(HidDevice &device) {
  auto specs = read_output_specs(device);
  if (!specs || specs->empty()) return std::nullopt;
  // The first pass looks for 0xF0, the second for 0x00; the Nordic row names no ID and is skipped
  // in both. Reports 0x05 and 0xF0 give 0xF0 in either order, while 0x05 and 0x07 match no row and
  // give the first listed.
  for (const bool with_report_id : {true, false}) {
    for (const DpiProtocolEntry &entry : kProtocols) {
      const auto wanted = entry.output_report_id;
      if (!wanted || (*wanted != 0) != with_report_id) continue;
      auto it = std::find_if(specs->begin(), specs->end(),
                             [&](const OutputReportSpec &s) { return s.report_id == *wanted; });
      if (it != specs->end()) return *it;
    }
  }
  return specs->front();
}

std::optional<DpiProtocol> detect_protocol(HidDevice &device, uint16_t usage_page, uint16_t usage,
                                           std::string_view path) {
  const auto port_label = port_class_label(usage_page, usage);
  if (!port_label) return std::nullopt;
  // A Nordic port returns here, before its descriptor is read.
  for (const DpiProtocolEntry &entry : kProtocols) {
    if (on_port(entry.port, usage_page, usage) && !entry.output_report_id) return entry.protocol;
  }

  // A shared port class: the descriptor's output report tells its protocols apart.
  const std::string family = dpi_tag(*port_label);
  // This read serves the log line alone. hid_output_report_spec below reads the descriptor again
  // and decides the protocol, so a failure here only drops the listing.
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
  // The chosen report may be the fallback, whose ID no row names: a port with only report 0x05
  // ends as unsupported. A row with an empty ID never equals a value.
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
  // The length includes the report ID byte, so at most length - 1 payload bytes fit. A 64-byte
  // TarnC report becomes F0 0E 01 00 2E and 59 zeros.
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
  // Only the write is checked here; the port's answer is an input report, which
  // decode_input_report handles.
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
  // Decoders are promised at least one byte; any longer minimum is theirs to test.
  if (report.empty()) return std::nullopt;
  const DpiProtocolEntry *entry = find_protocol(protocol);
  return entry ? entry->decode(table, report) : std::nullopt;
}

}  // namespace qvn
