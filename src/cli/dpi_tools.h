// The DPI monitor's pieces, run one at a time from the terminal: the port list, report
// decoding and descriptor reading. The monitor's own log lines are part of the output; the
// caller decides where log_line goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "hid_dpi/hid_api.h"
#include "hid_dpi/protocol.h"

namespace qvn::cli {

using Print = std::function<void(std::string_view line)>;

// The DPI tools print the monitor's log lines among their own, in order, on standard output.
void log_to_stdout();

// "nordic", "tarna", "tarnc" (any letter case).
std::optional<DpiProtocol> parse_protocol_name(std::string_view name);

// Lists every collection the HID library enumerates, one line each, marking the targets with
// their family. With `open`, then opens each target as the monitor's rescan does (the same
// skipping of paths already open) and prints its protocol or that it would be closed; the
// ports are closed again at the end and nothing is written to them. Fails when the library
// cannot start or enumerate, when it lists no collection at all (saying why when this machine
// shows it), when `open` finds no target to open, or when a target could not be opened (after
// the whole list).
Result<void> run_ports(HidApi &hid, bool open, const Print &print);

// Decodes the reports in order as one port of the protocol would, its DPI table kept across
// them: the monitor's log line (through log_line), then "report N: DPI D" or
// "report N: ignored". Empty reports and reports longer than the monitor's read buffer are
// refused before anything is decoded.
Result<void> run_decode(DpiProtocol protocol, const std::vector<std::vector<uint8_t>> &reports,
                        const Print &print);

// The output reports of a descriptor, the one the protocols select, and what detection on a
// TarnA/TarnC port with this descriptor gives (its log lines through log_line). `name` stands
// for the path in those lines.
Result<void> run_descriptor(const std::vector<uint8_t> &descriptor, std::string_view name,
                            const Print &print);

}  // namespace qvn::cli
