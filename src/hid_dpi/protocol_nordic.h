// The Nordic protocol: a port of its own class that sends its current DPI unasked.
#pragma once

#include "hid_dpi/protocol.h"

namespace qvn {

inline constexpr uint16_t kNordicUsagePage = 0xFF00;
inline constexpr uint16_t kNordicUsage = 0x0002;
inline constexpr uint8_t kNordicDpiReportId = 0x06;  // byte 0 of a DPI report

std::optional<uint16_t> decode_nordic(DpiTable &table, std::span<const uint8_t> report);

inline constexpr DpiProtocolEntry kNordicProtocol{
    .protocol = DpiProtocol::Nordic,
    .label = "Nordic",
    .port = {kNordicUsagePage, kNordicUsage, "Nordic"},
    .output_report_id = std::nullopt,
    .decode = decode_nordic,
    .table_request = {},
};

}  // namespace qvn
