/*
 * Formats one hotplug event as a log line, with its numbers in decimal.
 */
#include "hid_dpi/hotplug.h"

#include "common/utf8.h"
#include "hid_dpi/dpi_log.h"
#include "hid_dpi/protocol.h"

#include <utility>

namespace qvn {
namespace {

// Zero counts as present and gives "Some(0)"; only an empty optional gives "None".
void append_optional(std::string &out, const std::optional<uint16_t> &value) {
  if (value) {
    out.append("Some(");
    out.append(std::to_string(*value));
    out.append(")");
  } else {
    out.append("None");
  }
}

}  // namespace

std::string hotplug_log_line(const HotplugEvent &event) {
  std::string line = dpi_tag() + "hotplug ";
  line.append(event.kind == HotplugKind::Arrived ? "arrived" : "removed");
  line.append(": vid=");
  append_optional(line, event.vendor_id);
  line.append(" pid=");
  append_optional(line, event.product_id);
  line.append(" usage_page=");
  append_optional(line, event.usage_page);
  line.append(" usage=");
  append_optional(line, event.usage);
  line.append(" path=");
  // Only the logged copy is converted; the monitor matches open ports by the event's unchanged
  // path.
  line.append(utf8_lossy(event.path));
  return line;
}

}  // namespace qvn
