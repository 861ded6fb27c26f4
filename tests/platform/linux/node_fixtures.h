// Fixtures for the readers of the mice's nodes: report descriptors, a temporary directory laid
// out like sysfs and /dev, and stand-ins for the nodes themselves (sequenced-packet sockets for
// hidraw nodes, one report per read as hidraw hands them over; pipes for evdev nodes).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/mouse_nodes.h"

namespace qvn::bridge::linux_hid::fixtures {

namespace fs = std::filesystem;

// A USB boot mouse: Generic Desktop / Mouse application collection with a Pointer inside.
const std::vector<uint8_t> kMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
    0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x03, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09,
    0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0, 0xC0};
// A boot keyboard: Generic Desktop / Keyboard.
const std::vector<uint8_t> kKeyboardDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07,
                                                  0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
                                                  0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};

// A temporary directory with sys/ and dev/ laid out as the kernel does for the devices added.
class DeviceTree {
 public:
  DeviceTree() {
    char pattern[] = "/tmp/qvn-devtree-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "sys/class/hidraw");
    fs::create_directories(root_ / "sys/class/input");
    fs::create_directories(root_ / "dev/input");
  }
  ~DeviceTree() { fs::remove_all(root_); }

  DeviceRoots roots() const { return {(root_ / "sys").string(), (root_ / "dev").string()}; }

  // A HID device at sys/devices/<path> with a hidraw node.
  void add_hid(const std::string &path, const std::string &hidraw,
               const std::vector<uint8_t> &descriptor) {
    const fs::path dir = root_ / "sys/devices" / path;
    fs::create_directories(dir);
    std::ofstream(dir / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char *>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    fs::create_directories(root_ / "sys/class/hidraw" / hidraw);
    fs::create_directory_symlink(dir, root_ / "sys/class/hidraw" / hidraw / "device");
  }

  // An input device at sys/devices/<path> with an event node and the given capabilities.
  void add_input(const std::string &path, const std::string &event, const char *ev, const char *rel,
                 const char *key) {
    const fs::path dir = root_ / "sys/devices" / path;
    fs::create_directories(dir / "capabilities");
    std::ofstream(dir / "capabilities/ev") << ev << "\n";
    std::ofstream(dir / "capabilities/rel") << rel << "\n";
    std::ofstream(dir / "capabilities/key") << key << "\n";
    fs::create_directories(root_ / "sys/class/input" / event);
    fs::create_directory_symlink(dir, root_ / "sys/class/input" / event / "device");
  }

  void remove_class_entry(const std::string &cls, const std::string &name) {
    fs::remove_all(root_ / "sys/class" / cls / name);
  }

  // The node itself, as the kernel makes it in /dev once the device is added.
  void add_node(const std::string &name) { std::ofstream(root_ / "dev" / name); }

  std::string dev(const std::string &name) const { return (root_ / "dev" / name).string(); }
  std::string devices(const std::string &path) const {
    return fs::canonical(root_ / "sys/devices" / path).string();
  }

 private:
  fs::path root_;
};

constexpr const char *kMouseEv = "17", *kMouseRel = "1943", *kMouseKey = "1f0000 0 0 0 0";

// A desk as the kernel shows it: a USB mouse (hidraw0 and event3), a USB keyboard (hidraw1,
// event4), a receiver whose paired mouse is a HID device inside it (hidraw2 outer, hidraw3
// inner, event6 for the paired mouse) and a PS/2 mouse with no hidraw (event5).
// Every node of the desk below.
constexpr const char *kDeskNodes[] = {"hidraw0",      "hidraw1",      "hidraw2",
                                      "hidraw3",      "input/event3", "input/event4",
                                      "input/event5", "input/event6"};

inline void lay_out_desk(DeviceTree &tree) {
  tree.add_hid("usb1/0003:1234:0001.0001", "hidraw0", kMouseDescriptor);
  tree.add_input("usb1/0003:1234:0001.0001/input/input3", "event3", kMouseEv, kMouseRel, kMouseKey);
  tree.add_hid("usb1/0003:1234:0002.0002", "hidraw1", kKeyboardDescriptor);
  tree.add_input("usb1/0003:1234:0002.0002/input/input4", "event4", "120013", "0",
                 "1000000000007 ff9f207ac14057ff febeffdfffefffff fffffffffffffffe");
  tree.add_hid("usb2/0003:046D:C52B.0003", "hidraw2", kMouseDescriptor);
  tree.add_hid("usb2/0003:046D:C52B.0003/0003:046D:4082.0004", "hidraw3", kMouseDescriptor);
  tree.add_input("usb2/0003:046D:C52B.0003/0003:046D:4082.0004/input/input6", "event6", kMouseEv,
                 kMouseRel, kMouseKey);
  tree.add_input("platform/i8042/serio1/input/input5", "event5", "7", "3", "70000 0 0 0 0");
}

// One mouse frame as evdev delivers it: movement, then SYN_REPORT.
inline std::vector<input_event> evdev_frame(int dx, int dy) {
  std::vector<input_event> frame(3);
  frame[0].type = EV_REL, frame[0].code = REL_X, frame[0].value = dx;
  frame[1].type = EV_REL, frame[1].code = REL_Y, frame[1].value = dy;
  frame[2].type = EV_SYN, frame[2].code = SYN_REPORT, frame[2].value = 0;
  return frame;
}

// Stands in for open(2) on the fixture's nodes: each readable node gets a fresh channel whose
// writing end the test keeps; unreadable nodes fail like a node without permission.
class FakeNodes {
 public:
  ~FakeNodes() {
    for (auto &[node, fd] : writers_) ::close(fd);
  }
  void readable(const std::string &node) {
    std::lock_guard guard(lock_);
    readable_[node] = true;
  }
  void unreadable(const std::string &node) {
    std::lock_guard guard(lock_);
    readable_[node] = false;
  }

  // Opening fails, as open(2) does, while the fixture has no file for the node.
  bool needs_node_files = false;

  // Called on the counting thread while the test thread writes reports.
  NodeOpener opener() {
    return [this](const std::string &node) -> int {
      std::lock_guard guard(lock_);
      auto it = readable_.find(node);
      if (it == readable_.end() || !it->second) return -1;
      if (needs_node_files && !fs::exists(node)) return -1;
      int fds[2];
      // hidraw: one report per read, like the kernel's hidraw queue; evdev: a byte stream.
      if (node.find("hidraw") != std::string::npos) {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds) != 0) return -1;
      } else if (::pipe2(fds, O_NONBLOCK) != 0) {
        return -1;
      }
      if (writers_.count(node) != 0) ::close(writers_[node]);
      writers_[node] = fds[1];
      return fds[0];
    };
  }

  void report(const std::string &node, size_t bytes = 8, int times = 1) {
    std::lock_guard guard(lock_);
    const std::vector<unsigned char> data(bytes, 0x5A);
    for (int i = 0; i < times; ++i) {
      ASSERT_EQ(::write(writers_.at(node), data.data(), data.size()),
                static_cast<ssize_t>(data.size()));
    }
  }
  void write_bytes(const std::string &node, const void *data, size_t size) {
    std::lock_guard guard(lock_);
    ASSERT_EQ(::write(writers_.at(node), data, size), static_cast<ssize_t>(size));
  }
  // `count` evdev frames of a small movement.
  void frames(const std::string &node, int count = 1) {
    const auto frame = evdev_frame(1, -1);
    for (int i = 0; i < count; ++i) write_bytes(node, frame.data(), frame.size() * sizeof frame[0]);
  }
  // The mouse leaves: its node reports end of data.
  void unplug(const std::string &node) {
    std::lock_guard guard(lock_);
    ::close(writers_.at(node));
    writers_.erase(node);
  }
  bool opened(const std::string &node) {
    std::lock_guard guard(lock_);
    return writers_.count(node) != 0;
  }

 private:
  std::mutex lock_;
  std::map<std::string, bool> readable_;
  std::map<std::string, int> writers_;
};

}  // namespace qvn::bridge::linux_hid::fixtures
