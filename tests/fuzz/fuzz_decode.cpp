// Input reports of every protocol in the table. Byte 0 picks the protocol by its index, byte 1
// whether the port already holds a table of its own; the rest is the report. Also the path text
// conversion.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/log.h"
#include "common/utf8.h"
#include "hid_dpi/protocol.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qvn::set_log_sink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const auto protocols = qvn::dpi_protocols();
  const auto protocol = protocols[data[0] % protocols.size()].protocol;
  qvn::DpiTable table =
      (data[1] & 1) ? qvn::DpiTable{400, 800, 1600, 3200, 6400, 26000} : qvn::kDefaultDpiTable;
  const qvn::DpiTable before = table;
  const std::span<const uint8_t> report(data + 2, size - 2);

  const auto dpi = qvn::decode_input_report(protocol, table, report);
  if (protocol == qvn::DpiProtocol::Nordic) {
    if (table != before) std::abort();  // Nordic ports have no table
  } else {
    if (table != before) {
      // A replaced table holds only clamped values.
      for (uint16_t v : table) {
        if (v < qvn::kMinTableDpi || v > qvn::kMaxTableDpi) std::abort();
      }
    }
    if (dpi && std::find(table.begin(), table.end(), *dpi) == table.end()) std::abort();
  }

  // Path text: the result is valid UTF-8, so converting it again changes nothing.
  const std::string_view raw(reinterpret_cast<const char *>(report.data()), report.size());
  const std::string text = qvn::utf8_lossy(raw);
  if (qvn::utf8_lossy(text) != text) std::abort();
  return 0;
}
