// What the vendor DPI report protocols share: the table of protocols, which ports are targets,
// how a port's protocol is detected (from the descriptor's output reports, read by
// common/hid_descriptor.h), the DPI-table request and the dispatch of input reports to their
// decoder. Each protocol's own frames and constants live in its unit, protocol_<name>.*.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/hid_descriptor.h"
#include "common/report_descriptor_file.h"
#include "hid_dpi/hid_api.h"

namespace qvn {

enum class DpiProtocol : uint8_t { Nordic = 0, TarnA = 1, TarnC = 2 };

using DpiTable = std::array<uint16_t, 6>;
inline constexpr DpiTable kDefaultDpiTable = {800, 1600, 2400, 3200, 5000, 12000};
inline constexpr uint16_t kMinTableDpi = 50;
inline constexpr uint16_t kMaxTableDpi = 50000;

// A class of vendor ports: a collection is a target only by its usage page and usage. Before
// its protocol is known, a port's lines carry the class's label.
struct PortClass {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  std::string_view label;
};

// Everything the monitor knows of one protocol. Each protocol is one unit (protocol_<name>.*)
// that defines its entry; dpi_protocols() lists them.
struct DpiProtocolEntry {
  DpiProtocol protocol;
  std::string_view label;  // in its log lines; also its name on the command line, in any case
  PortClass port;
  // How detection tells it apart on its port: none when the port class alone names it, else
  // the report ID of the output report that hid_output_report_spec selects.
  std::optional<uint8_t> output_report_id;
  // Decodes one non-empty input report, as decode_input_report describes.
  std::optional<uint16_t> (*decode)(DpiTable &table, std::span<const uint8_t> report);
  // The DPI-table request, sent from byte 1 of the output report (byte 0: report ID); empty
  // when the port is never asked.
  std::span<const uint8_t> table_request;
};

// Every protocol, in DpiProtocol order (the fuzz corpus picks a protocol by its index).
std::span<const DpiProtocolEntry> dpi_protocols();

// The entry of a protocol; null for a value outside the enumeration.
const DpiProtocolEntry *find_protocol(DpiProtocol protocol);

// The log label of a protocol: its own name.
std::string_view protocol_label(DpiProtocol protocol);

// The label of the port class of a collection; none when it is not a target.
std::optional<std::string_view> port_class_label(uint16_t usage_page, uint16_t usage);
bool is_target_port(uint16_t usage_page, uint16_t usage);

// Size of the buffer a report descriptor is read into.
inline constexpr size_t kReportDescriptorBufferSize = kMaxReportDescriptorSize;

// The largest output report we build. A descriptor can declare up to 2^32 bits; Linux hidraw
// refuses writes above HID_MAX_BUFFER_SIZE (16384 bytes), so a longer buffer could never be
// sent and would only let a hostile descriptor make us allocate half a gigabyte.
inline constexpr size_t kMaxOutputReportLength = 16384;

// Reads the device's descriptor and picks the output report the protocols use: the first whose
// ID a protocol row names, the rows with a report ID before those with ID 0x00 (what every
// descriptor without report IDs gives); else the first one.
std::optional<OutputReportSpec> hid_output_report_spec(HidDevice &device);

// The protocol of a port just opened; none means: close it and do not use it (also for a
// collection of no port class, without a line).
std::optional<DpiProtocol> detect_protocol(HidDevice &device, uint16_t usage_page, uint16_t usage,
                                           std::string_view path);

// The request buffer for a port of the protocol with the given output report (length capped at
// kMaxOutputReportLength). Empty for a protocol without a request (Nordic).
std::vector<uint8_t> build_dpi_table_request(DpiProtocol protocol, const OutputReportSpec &spec);

// Asks a port for its current DPI table, if its protocol has a request (TarnA, TarnC); the
// outcome is only logged.
void request_dpi_table(HidDevice &device, DpiProtocol protocol);

// Decodes one input report of a port: may replace the port's table, logs the report's line and
// returns its DPI; none for a report that carries no DPI information.
std::optional<uint16_t> decode_input_report(DpiProtocol protocol, DpiTable &table,
                                            std::span<const uint8_t> report);

// For the decoders: the start of a decoded report's line,
// "[HID DPI][{label}] IN {n:>3} bytes: {hex} | ".
std::string report_line_prefix(std::string_view label, std::span<const uint8_t> report);

}  // namespace qvn
