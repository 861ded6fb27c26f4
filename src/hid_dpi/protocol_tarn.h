// The TarnA and TarnC protocols: one port class, told apart by the ID of the port's output
// report; both answer a DPI-table request with a table frame and send level frames unasked.
#pragma once

#include "hid_dpi/protocol.h"

namespace qvn {

inline constexpr uint16_t kTarnUsagePage = 0xFF01;
inline constexpr uint16_t kTarnUsage = 0x0010;
inline constexpr std::string_view kTarnFamilyLabel = "TarnA/TarnC";

inline constexpr uint8_t kTarnAOutputReportId = 0x00;
inline constexpr uint8_t kTarnCOutputReportId = 0xF0;

// Frame bytes. A TarnA frame starts with its marker, then the frame type; a TarnC frame starts
// with the frame type. A TarnA level frame carries a second marker before the level.
inline constexpr uint8_t kTarnAFrameMarker = 0xAA;
inline constexpr uint8_t kTarnTableFrame = 0x0E;
inline constexpr uint8_t kTarnLevelFrame = 0xFA;
inline constexpr uint8_t kTarnALevelMarker = 0x10;

// The DPI-table request payloads.
inline constexpr uint8_t kTarnARequest[] = {0x55, 0x0E, 0xA5, 0x0B, 0x30, 0x01, 0x01, 0x01};
inline constexpr uint8_t kTarnCRequest[] = {0x0E, 0x01, 0x00, 0x2E};

std::optional<uint16_t> decode_tarn_a(DpiTable &table, std::span<const uint8_t> report);
std::optional<uint16_t> decode_tarn_c(DpiTable &table, std::span<const uint8_t> report);

inline constexpr PortClass kTarnPort{kTarnUsagePage, kTarnUsage, kTarnFamilyLabel};

inline constexpr DpiProtocolEntry kTarnAProtocol{
    .protocol = DpiProtocol::TarnA,
    .label = "TarnA",
    .port = kTarnPort,
    .output_report_id = kTarnAOutputReportId,
    .decode = decode_tarn_a,
    .table_request = kTarnARequest,
};

inline constexpr DpiProtocolEntry kTarnCProtocol{
    .protocol = DpiProtocol::TarnC,
    .label = "TarnC",
    .port = kTarnPort,
    .output_report_id = kTarnCOutputReportId,
    .decode = decode_tarn_c,
    .table_request = kTarnCRequest,
};

}  // namespace qvn
