/*
 * Decides from a hidraw node's sysfs path whether its report descriptor is that of a mouse and
 * nothing else. hid_device_dir judges the path purely as text, without touching the file system,
 * and cuts it back to the HID device's directory. mouse_only_line then reads the descriptor there
 * and words the answer; a failure at either step comes back as an error, not as "=0".
 */
#include "udev/hidraw_check.h"

#include <string>
#include <vector>

#include "common/hid_descriptor.h"
#include "common/report_descriptor_file.h"

namespace qvn::udev {
namespace {

// The final slash matters: without it "/sys/devicesX" would pass the prefix test.
constexpr std::string_view kDevicesRoot = "/sys/devices/";
// Longer than any real sysfs path of a HID device, short of PATH_MAX with the file name added.
constexpr size_t kMaxPath = 1024;

// Letters, digits and the punctuation of sysfs device names ("0003:046D:C52B.0003",
// "1-1.2:1.0", "uhid").
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == ':' || c == '_' || c == '-' || c == '+';
}

// At least one digit has to follow, so "hidraw3" passes while "hidraw" and "hidraw3a" do not.
bool is_hidraw_name(std::string_view name) {
  constexpr std::string_view kPrefix = "hidraw";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<std::string> hid_device_dir(std::string_view path) {
  if (path.size() > kMaxPath) return make_error("path too long");
  if (path.substr(0, kDevicesRoot.size()) != kDevicesRoot) {
    return make_error("not a device path under /sys/devices");
  }
  std::vector<std::string_view> parts;
  std::string_view rest = path.substr(kDevicesRoot.size());
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Dots are allowed characters, so "." and ".." have to be refused as whole components. A
    // double or trailing slash shows up here as an empty part.
    if (part.empty() || part == "." || part == "..") return make_error("malformed path");
    for (char c : part) {
      if (!is_name_char(c)) return make_error("unexpected character in path");
    }
    parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // At least the HID device, "hidraw" and the node's name.
  if (parts.size() < 3 || parts[parts.size() - 2] != "hidraw" || !is_hidraw_name(parts.back())) {
    return make_error("not a hidraw node");
  }
  // The 2 stands for the slashes before the two names: "/hidraw/hidraw3" is 6 + 7 + 2 = 15
  // characters, and what precedes it is the device's directory.
  const size_t tail = parts[parts.size() - 2].size() + parts.back().size() + 2;
  return std::string(path.substr(0, path.size() - tail));
}

Result<std::string> mouse_only_line(std::string_view hidraw_syspath, std::string_view root) {
  auto dir = hid_device_dir(hidraw_syspath);
  if (!dir) return make_error(dir.error());
  // The root is put in front only after the path has passed, so a test's directory need not meet
  // the path rules.
  auto descriptor = read_report_descriptor_file(std::string(root) + dir.value());
  if (!descriptor) return make_error(descriptor.error());
  std::string line(kMouseOnlyProperty);
  line.append(is_mouse_only(descriptor.value()) ? "=1" : "=0");
  return line;
}

}  // namespace qvn::udev
