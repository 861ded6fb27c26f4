// Report descriptors as a device could send them: the output report parser, the usage lookup
// of the arrival source, the collection reader of the udev rule's check, and the request
// buffer built from whatever length they declare.
#include <cstdlib>
#include <span>

#include "common/log.h"
#include "hid_dpi/protocol.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qvn::set_log_sink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> descriptor(data, size);
  const auto specs = qvn::parse_hid_output_report_specs(descriptor);
  // Every Output item takes at least one byte of descriptor.
  if (specs.size() > size) std::abort();
  for (const auto &spec : specs) {
    if (spec.length == 0) std::abort();
    for (const auto &entry : qvn::dpi_protocols()) {
      if (entry.table_request.empty()) continue;
      const auto buffer = qvn::build_dpi_table_request(entry.protocol, spec);
      if (buffer.size() > qvn::kMaxOutputReportLength || buffer.empty() ||
          buffer[0] != spec.report_id) {
        std::abort();
      }
    }
  }
  (void)qvn::first_descriptor_usage(descriptor);
  // What the udev rule's check reads from any device: every collection item takes a byte.
  if (qvn::top_level_collections(descriptor).size() > size) std::abort();
  (void)qvn::is_mouse_only(descriptor);
  return 0;
}
