#include "hid_dpi/protocol_nordic.h"

#include "common/log.h"
#include "hid_dpi/dpi_log.h"

namespace qvn {

// Nordic:
//   0  1  0x06
//   1  2  unused
//   3  2  current DPI, u16 LE, taken as is
// The port has no table: `table` is left alone.
std::optional<uint16_t> decode_nordic(DpiTable &, std::span<const uint8_t> r) {
  if (r.size() < 5 || r[0] != kNordicDpiReportId) return std::nullopt;
  const uint16_t dpi = static_cast<uint16_t>(r[3] | (r[4] << 8));
  std::string line = report_line_prefix(kNordicProtocol.label, r);
  line.append("DPI=");
  append_dec(line, dpi);
  log_line(line);
  return dpi;
}

}  // namespace qvn
