#include "cli/dpi_tools.h"

#ifdef __linux__
#include <dirent.h>
#endif

#include <algorithm>
#include <cctype>
#include <memory>

#include "cli/device_lines.h"
#include "common/hex.h"
#include "common/log.h"
#include "common/utf8.h"
#include "hid_dpi/monitor.h"
#include "hid_dpi/protocol_tarn.h"

namespace qvn::cli {

void log_to_stdout() {
  set_log_sink([](std::string_view line) { print_line(line); });
}

namespace {

// An empty string means the usage pair is not a target; callers test for that instead of handling
// an optional.
std::string family_of(uint16_t usage_page, uint16_t usage) {
  return std::string(port_class_label(usage_page, usage).value_or(""));
}

// Passes everything to the real library and notes whether the last open failed, which the
// monitor only logs.
class OpenWatchingHid : public HidApi {
 public:
  // Keeps only a reference, so the wrapped library must outlive this object.
  explicit OpenWatchingHid(HidApi &inner) : inner_(inner) {}
  Result<void> init() override { return inner_.init(); }
  Result<std::vector<HidDeviceInfo>> enumerate() override { return inner_.enumerate(); }
  Result<std::unique_ptr<HidDevice>> open_path(const std::string &path) override {
    auto opened = inner_.open_path(path);
    // Overwritten by each open, so the flag has to be read before the next target is tried.
    last_open_failed = !opened;
    return opened;
  }
  bool last_open_failed = false;

 private:
  HidApi &inner_;
};

// A descriptor given as bytes, presented as the device that detection reads it from.
class DescriptorBytes : public HidDevice {
 public:
  // The bytes are referenced, not copied: the vector must stay alive and unchanged while the
  // device is in use.
  explicit DescriptorBytes(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
  // Zero bytes read is what a quiet port gives on a timeout, so detection can rest on nothing but
  // the descriptor.
  Result<size_t> read_timeout(std::span<uint8_t>, int) override { return size_t{0}; }
  Result<size_t> write(std::span<const uint8_t>) override {
    return make_error("a descriptor is not a device");
  }
  Result<size_t> get_report_descriptor(std::span<uint8_t> buffer) override {
    // A buffer shorter than the descriptor gets only its beginning, and the returned count is what
    // was copied, not the full length.
    const size_t n = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer.begin());
    return n;
  }

 private:
  const std::vector<uint8_t> &bytes_;
};

// Why the HID library may have listed nothing, when this machine shows it; empty when unknown.
std::string no_collection_reason() {
#ifdef __linux__
  // hidapi lists the kernel's hidraw devices, whatever their nodes' permissions.
  DIR *dir = ::opendir("/sys/class/hidraw");
  if (dir == nullptr) {
    return "the kernel has no hidraw devices (/sys/class/hidraw is missing: is the hidraw "
           "driver loaded?)";
  }
  // Even an empty directory yields "." and "..", so names that begin with a dot do not count as
  // devices.
  bool any = false;
  while (const dirent *e = ::readdir(dir)) any = any || e->d_name[0] != '.';
  ::closedir(dir);
  if (!any) return "no HID device is connected (/sys/class/hidraw is empty)";
#endif
  return {};
}

std::string spec_text(const OutputReportSpec &spec) {
  return "report 0x" + hex2(spec.report_id) + ", " + std::to_string(spec.length) + " bytes";
}

}  // namespace

std::optional<DpiProtocol> parse_protocol_name(std::string_view name) {
  const auto same_letter = [](char a, char b) {
    // The casts matter because std::tolower is undefined for a negative char, which a non-ASCII
    // argument can contain.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  for (const DpiProtocolEntry &entry : dpi_protocols()) {
    const std::string_view label = entry.label;
    // Giving both ends makes the lengths count too: "tarn" does not match a label "tarna", and a
    // longer name cannot match on its prefix.
    if (std::equal(name.begin(), name.end(), label.begin(), label.end(), same_letter))
      return entry.protocol;
  }
  return std::nullopt;
}

Result<void> run_ports(HidApi &hid, bool open, const Print &print) {
  if (auto init = hid.init(); !init)
    return make_error("failed to initialize HID API: " + init.error());
  auto listed = hid.enumerate();
  if (!listed) return make_error("device enumeration failed: " + listed.error());

  // Listing nothing is no answer to "which collections are there": the command could not do
  // its job, as any command that read nothing.
  if (listed.value().empty()) {
    const std::string why = no_collection_reason();
    return make_error("no HID collection found" + (why.empty() ? "" : ": " + why));
  }
  std::vector<HidDeviceInfo> targets;
  for (const auto &d : listed.value()) {
    std::string line = "vid=0x" + hex4(d.vendor_id) + " pid=0x" + hex4(d.product_id) +
                       " usage_page=0x" + hex4(d.usage_page) + " usage=0x" + hex4(d.usage) +
                       " path=" + utf8_lossy(d.path);
    // The family decides both the mark in the line and membership in targets, so what is opened
    // later is exactly what was marked.
    const std::string family = family_of(d.usage_page, d.usage);
    if (!family.empty()) {
      line += " target=" + family;
      targets.push_back(d);
    }
    print(line);
  }
  if (!open) return {};
  if (targets.empty()) {
    return make_error("no DPI port to open among the " + std::to_string(listed.value().size()) +
                      " HID collections (a DPI port is marked target= in the list)");
  }

  OpenWatchingHid watching(hid);
  std::vector<ActivePort> opened;  // kept open to the end, as the monitor's list would be
  size_t failures = 0;
  for (const auto &target : targets) {
    // One device path can carry several collections, and each is a separate entry in the list.
    // Only ports kept in opened are compared, so a path that failed or was closed is tried again
    // for its next collection.
    const bool listed_already = std::any_of(
        opened.begin(), opened.end(), [&](const ActivePort &p) { return p.path == target.path; });
    if (listed_already) {
      print("skipped (path already open): " + utf8_lossy(target.path));
      continue;
    }
    std::optional<ActivePort> port = open_target_port(watching, target);
    if (port) {
      print("protocol " + std::string(protocol_label(port->protocol)) + ": " +
            utf8_lossy(target.path));
      // The move comes after the print, which still reads the protocol from port.
      opened.push_back(std::move(*port));
    } else if (watching.last_open_failed) {
      // Counts the failure and goes on, so the remaining targets are still tried. Two target
      // collections on one path that cannot be opened count as two failures.
      ++failures;
      print("not opened: " + utf8_lossy(target.path));
    } else {
      print("closed, no usable protocol: " + utf8_lossy(target.path));
    }
  }
  // A port that opened but had no usable protocol is not counted here; with three targets, one
  // refused and one closed that way, the error says "1 of 3".
  if (failures > 0) {
    return make_error(std::to_string(failures) + " of " + std::to_string(targets.size()) +
                      " target ports could not be opened (permission?)");
  }
  return {};
}

Result<void> run_decode(DpiProtocol protocol, const std::vector<std::vector<uint8_t>> &reports,
                        const Print &print) {
  // A separate pass over all the reports, so a bad third report fails the command before the first
  // one prints anything. Numbers in messages start at 1.
  for (size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].empty()) return make_error("report " + std::to_string(i + 1) + " has no bytes");
    if (reports[i].size() > kInputBufferSize) {
      return make_error("report " + std::to_string(i + 1) + " has " +
                        std::to_string(reports[i].size()) + " bytes; a port reads at most " +
                        std::to_string(kInputBufferSize));
    }
  }
  // Declared outside the loop because a report can change the table that later reports are decoded
  // with; a fresh table per report would lose that.
  DpiTable table = kDefaultDpiTable;
  for (size_t i = 0; i < reports.size(); ++i) {
    const auto dpi = decode_input_report(protocol, table, reports[i]);
    print("report " + std::to_string(i + 1) + ": " +
          (dpi ? "DPI " + std::to_string(*dpi) : std::string("ignored")));
  }
  return {};
}

Result<void> run_descriptor(const std::vector<uint8_t> &descriptor, std::string_view name,
                            const Print &print) {
  // A descriptor of exactly the buffer size is still accepted.
  if (descriptor.size() > kReportDescriptorBufferSize) {
    return make_error("descriptor has " + std::to_string(descriptor.size()) +
                      " bytes; a device reports at most " +
                      std::to_string(kReportDescriptorBufferSize));
  }
  // When no usage is found this line is left out and the rest still runs.
  if (auto usage = first_descriptor_usage(descriptor)) {
    const std::string family = family_of(usage->usage_page, usage->usage);
    print("usage page 0x" + hex4(usage->usage_page) + ", usage 0x" + hex4(usage->usage) +
          (family.empty() ? std::string(" (not a DPI target)") : " (" + family + " port)"));
  }
  const auto specs = parse_hid_output_report_specs(descriptor);
  print("output reports: " + std::to_string(specs.size()));
  for (const auto &spec : specs) print("  " + spec_text(spec));

  // Wraps the same bytes so that selection and detection go through the calls they use on a real
  // port.
  DescriptorBytes device(descriptor);
  if (auto selected = hid_output_report_spec(device)) {
    print("selected: " + spec_text(*selected));
  } else {
    print("selected: none");
  }
  // The usage pair is fixed, not taken from the descriptor, so this answers for a Tarn port even
  // when the usage printed above belongs to something else.
  const auto protocol = detect_protocol(device, kTarnUsagePage, kTarnUsage, name);
  print(protocol ? "protocol: " + std::string(protocol_label(*protocol))
                 : std::string("protocol: none, the port would be closed"));
  return {};
}

}  // namespace qvn::cli
