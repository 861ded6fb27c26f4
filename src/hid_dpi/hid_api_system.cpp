// HidApi on libhidapi: the hidraw backend on Linux, the IOKit backend on macOS.
#include <hidapi.h>
#ifdef __APPLE__
#include <hidapi_darwin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/report_descriptor_file.h"
#include "hid_dpi/hid_api.h"

#if !defined(__APPLE__)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qvn {
namespace {

// hidapi's error strings are wide; the log wants UTF-8.
std::string narrow(const wchar_t *text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) {
    // wchar_t is 32 bits on our platforms: a negative one becomes a value beyond Unicode.
    auto cp = static_cast<uint32_t>(*text);  // NOLINT(bugprone-signed-char-misuse)
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string global_error() {
  std::string text = narrow(hid_error(nullptr));
  return text.empty() ? "unknown error" : text;
}

#if !defined(__APPLE__)
// hidapi 0.13 has no hid_get_report_descriptor; on Linux the kernel publishes the descriptor of
// every hidraw node in sysfs, readable without privileges.
Result<size_t> read_sysfs_descriptor(const std::string &path, std::span<uint8_t> buffer) {
  const auto slash = path.find_last_of('/');
  const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
  if (node.empty() || node == "." || node == "..") {
    return make_error("failed to read report descriptor: not a hidraw path: " + path);
  }
  auto read = read_report_descriptor_file("/sys/class/hidraw/" + node + "/device");
  if (!read) return make_error(read.error());
  const size_t n = std::min(read.value().size(), buffer.size());
  std::copy_n(read.value().begin(), n, buffer.begin());
  return n;
}

// hidapi 0.13 returns NULL both for "no devices" and for a failure. Every device it could list
// has a node in /sys/class/hidraw, so NULL with no node there is simply an empty system.
bool any_hidraw_node() {
  DIR *dir = ::opendir("/sys/class/hidraw");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent *entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "hidraw", 6) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}
#endif

class SystemHidDevice : public HidDevice {
 public:
  SystemHidDevice(hid_device *device, std::string path) : device_(device), path_(std::move(path)) {}
  ~SystemHidDevice() override { hid_close(device_); }
  SystemHidDevice(const SystemHidDevice &) = delete;
  SystemHidDevice &operator=(const SystemHidDevice &) = delete;

  Result<size_t> read_timeout(std::span<uint8_t> buffer, int timeout_ms) override {
    int n = hid_read_timeout(device_, buffer.data(), buffer.size(), timeout_ms);
    if (n < 0) return make_error(device_error());
    return static_cast<size_t>(n);
  }

  Result<size_t> write(std::span<const uint8_t> data) override {
    int n = hid_write(device_, data.data(), data.size());
    if (n < 0) return make_error(device_error());
    return static_cast<size_t>(n);
  }

  Result<size_t> get_report_descriptor(std::span<uint8_t> buffer) override {
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
    int n = ::hid_get_report_descriptor(device_, buffer.data(), buffer.size());
    if (n < 0) return make_error(device_error());
    return static_cast<size_t>(n);
#elif !defined(__APPLE__)
    return read_sysfs_descriptor(path_, buffer);
#else
    (void)buffer;
    return make_error("report descriptor not available in this hidapi version");
#endif
  }

 private:
  std::string device_error() {
    std::string text = narrow(hid_error(device_));
    return text.empty() ? "unknown error" : text;
  }

  hid_device *device_;
  std::string path_;
};

class SystemHidApi : public HidApi {
 public:
  Result<void> init() override {
    if (hid_init() != 0) return make_error(global_error());
#ifdef __APPLE__
    // hid_init makes the mac backend open devices exclusively, which would take the mouse away
    // from the window server.
    hid_darwin_set_open_exclusive(0);
#endif
    return {};
  }

  Result<std::vector<HidDeviceInfo>> enumerate() override {
    hid_device_info *list = hid_enumerate(0, 0);
    std::vector<HidDeviceInfo> out;
    if (list == nullptr) {
#if !defined(__APPLE__)
      if (any_hidraw_node()) return make_error(global_error());
#endif
      return out;
    }
    for (const hid_device_info *d = list; d != nullptr; d = d->next) {
      out.push_back(HidDeviceInfo{d->path ? std::string(d->path) : std::string(), d->vendor_id,
                                  d->product_id, d->usage_page, d->usage});
    }
    hid_free_enumeration(list);
    return out;
  }

  Result<std::unique_ptr<HidDevice>> open_path(const std::string &path) override {
    hid_device *device = hid_open_path(path.c_str());
    if (device == nullptr) return make_error(global_error());
    return std::unique_ptr<HidDevice>(std::make_unique<SystemHidDevice>(device, path));
  }
};

}  // namespace

std::unique_ptr<HidApi> make_system_hid_api() { return std::make_unique<SystemHidApi>(); }

}  // namespace qvn
