// The vendor DPI report protocols: which ports are targets, how a port's protocol is detected,
// the DPI-table request, report descriptor parsing and the decoding of DPI input reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hid_dpi/hid_api.h"

namespace qvn {

enum class DpiProtocol : uint8_t { Nordic = 0, TarnA = 1, TarnC = 2 };

// The log label of a protocol: its own name.
std::string_view protocol_label(DpiProtocol protocol);

// The two port classes: a collection is a target only by its usage page and usage.
inline constexpr uint16_t kNordicUsagePage = 0xFF00;
inline constexpr uint16_t kNordicUsage = 0x0002;
inline constexpr uint16_t kTarnUsagePage = 0xFF01;
inline constexpr uint16_t kTarnUsage = 0x0010;
inline constexpr std::string_view kTarnFamilyLabel = "TarnA/TarnC";

bool is_nordic_port(uint16_t usage_page, uint16_t usage);
bool is_target_port(uint16_t usage_page, uint16_t usage);

using DpiTable = std::array<uint16_t, 6>;
inline constexpr DpiTable kDefaultDpiTable = {800, 1600, 2400, 3200, 5000, 12000};
inline constexpr uint16_t kMinTableDpi = 50;
inline constexpr uint16_t kMaxTableDpi = 50000;

// Size of the buffer a report descriptor is read into.
inline constexpr size_t kReportDescriptorBufferSize = 4096;

// The largest output report we build. A descriptor can declare up to 2^32 bits; Linux hidraw
// refuses writes above HID_MAX_BUFFER_SIZE (16384 bytes), so a longer buffer could never be
// sent and would only let a hostile descriptor make us allocate half a gigabyte.
inline constexpr size_t kMaxOutputReportLength = 16384;

struct OutputReportSpec {
  uint32_t length = 0;  // bytes, the report ID byte included
  uint8_t report_id = 0;
  bool operator==(const OutputReportSpec &) const = default;
};

// Bytes as "06 00 ab": two lower-case digits each, one space between.
std::string format_hex(std::span<const uint8_t> bytes);

// Bytes as text with every invalid UTF-8 sequence (overlong, surrogate, above U+10FFFF,
// truncated, stray continuation) replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// Every Output item of a report descriptor, in descriptor order.
std::vector<OutputReportSpec> parse_hid_output_report_specs(std::span<const uint8_t> descriptor);

// The usage page and usage of the first Usage Page and Usage items of a descriptor (the
// top-level collection's, in every descriptor we meet); none when either is missing.
struct DescriptorUsage {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};
std::optional<DescriptorUsage> first_descriptor_usage(std::span<const uint8_t> descriptor);

// Reads the device's descriptor and picks the output report the protocols use: the first with
// ID 0xF0, else the first with ID 0x00, else the first one.
std::optional<OutputReportSpec> hid_output_report_spec(HidDevice &device);

// The protocol of a port just opened; none means: close it and do not use it.
std::optional<DpiProtocol> detect_protocol(HidDevice &device, uint16_t usage_page, uint16_t usage,
                                           std::string_view path);

// The request buffer for a TarnA or TarnC port with the given output report (length capped at
// kMaxOutputReportLength). Empty for Nordic, which has no request.
std::vector<uint8_t> build_dpi_table_request(DpiProtocol protocol, const OutputReportSpec &spec);

// Asks a TarnA or TarnC port for its current DPI table; the outcome is only logged.
void request_dpi_table(HidDevice &device, DpiProtocol protocol);

// Decodes one input report of a port: may replace the port's table, logs the report's line and
// returns its DPI; none for a report that carries no DPI information.
std::optional<uint16_t> decode_input_report(DpiProtocol protocol, DpiTable &table,
                                            std::span<const uint8_t> report);

}  // namespace qvn
