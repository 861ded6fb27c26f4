// The hidraw check udev runs: which sysfs paths it accepts, and its answer for recorded
// descriptors in a temporary tree laid out like /sys/devices, through the function and through
// the installed program's own output and exit status.
#include "udev/hidraw_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace qvn::udev {
namespace {

namespace fs = std::filesystem;

// Kept apart from the node name so that the tests can append "/hidraw/hidraw3" to it. Its
// components hold colons and dots, so the accepted case also shows that a dot inside a name is
// allowed, while the table refuses a component that is "." or ".." as a whole.
constexpr const char *kHidDir =
    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C52B.0004";

TEST(HidrawCheck, AcceptsOnlyHidrawNodePathsUnderSysDevices) {
  const std::string node = std::string(kHidDir) + "/hidraw/hidraw3";
  struct Case {
    const char *name;
    std::string path;
    bool accepted;
  } cases[] = {
      {"USB receiver's node", node, true},
      {"uhid device's node", "/sys/devices/virtual/misc/uhid/0003:1209:0001.0001/hidraw/hidraw12",
       true},
      {"relative", node.substr(1), false},
      {"outside /sys/devices", "/sys/class/hidraw/hidraw3", false},
      {"other root", "/tmp/devices/x/hidraw/hidraw3", false},
      {"dot-dot component", "/sys/devices/../../tmp/x/hidraw/hidraw3", false},
      {"dot component", "/sys/devices/./x/hidraw/hidraw3", false},
      {"empty component", "/sys/devices/x//hidraw/hidraw3", false},
      {"trailing slash", node + "/", false},
      {"an event node", "/sys/devices/x/input/input5/event5", false},
      {"hidraw without a number", "/sys/devices/x/hidraw/hidraw", false},
      {"hidraw name with letters", "/sys/devices/x/hidraw/hidraw3a", false},
      {"no HID device above", "/sys/devices/hidraw/hidraw3", false},
      {"space", "/sys/devices/a b/hidraw/hidraw3", false},
      {"newline", "/sys/devices/a\nb/hidraw/hidraw3", false},
      {"shell characters", "/sys/devices/$(reboot)/hidraw/hidraw3", false},
      {"too long", "/sys/devices/" + std::string(2000, 'a') + "/hidraw/hidraw3", false},
      {"empty", "", false},
  };
  for (const auto &c : cases) {
    // An accepted path yields the HID device's directory, the part above "/hidraw/", which is
    // where the tree built further down puts report_descriptor.
    const auto dir = hid_device_dir(c.path);
    EXPECT_EQ(dir.ok(), c.accepted) << c.name;
    // The value exists only on success. A path accepted by mistake has already failed the check
    // above and has no expected directory to compare.
    if (dir && c.accepted) {
      // For the uhid node ending in "0003:1209:0001.0001/hidraw/hidraw12" the expected directory
      // ends in "0003:1209:0001.0001", with no trailing slash.
      EXPECT_EQ(c.path.substr(0, c.path.find("/hidraw/")), dir.value()) << c.name;
    }
  }
}

std::vector<uint8_t> recorded(const std::string &name) {
  auto bytes = testing::bytes_of_file(QVN_TEST_DATA_DIR, name);
  // An empty descriptor is itself a case answered with "QUORVANE_MOUSE_ONLY=0", so without this
  // check a missing or misnamed recording would pass unnoticed in every case that expects 0.
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// A temporary directory standing for / : each case's HID device directory under it holds a
// report_descriptor.
class SysTree {
 public:
  SysTree() {
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal. The string member then keeps its own copy of the resulting name.
    char tmpl[] = "/tmp/qvn-hidraw-check.XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  ~SysTree() { fs::remove_all(root_); }
  // Lays out a HID device with the descriptor; returns its hidraw node's sysfs path.
  std::string add(const std::string &name, const std::vector<uint8_t> &descriptor) {
    // The path as sysfs would give it, without the temporary root. The root is put in front only
    // for file access here, and callers hand it to mouse_only_line separately.
    const std::string dir = "/sys/devices/virtual/misc/uhid/" + name;
    // This also creates the HID device directory, and must come before the write because ofstream
    // creates no directories. The node is a plain directory here.
    fs::create_directories(root_ + dir + "/hidraw/hidraw0");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the check reads it. An empty descriptor still leaves an empty file, which is a
    // different case from having no file.
    std::ofstream(root_ + dir + "/report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char *>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    return dir + "/hidraw/hidraw0";
  }
  const std::string &root() const { return root_; }

 private:
  std::string root_;
};

TEST(HidrawCheck, GrantsOnlyNodesThatAreMiceAndNothingElse) {
  std::vector<uint8_t> padded_mouse = recorded("logitech_m90_c05a");
  // Together with the extra byte added below this pins the size limit from both sides: 4096 bytes
  // get an answer, 4097 get none.
  padded_mouse.resize(4096, 0);  // zero bytes are empty Main items: still a mouse
  std::vector<uint8_t> oversized = padded_mouse;
  oversized.push_back(0);
  struct Case {
    const char *name;
    std::vector<uint8_t> descriptor;
    // "QUORVANE_MOUSE_ONLY=0" is still a successful answer; null stands for an error result.
    const char *line;  // null: no answer
  } cases[] = {
      {"plain mouse", recorded("logitech_m90_c05a"), "QUORVANE_MOUSE_ONLY=1"},
      {"gaming mouse", recorded("logitech_g903_hero_c091_if0"), "QUORVANE_MOUSE_ONLY=1"},
      {"hi-res wheel mouse", recorded("derived_hires_mouse_ms_transceiver_v9"),
       "QUORVANE_MOUSE_ONLY=1"},
      {"gaming mouse with a vendor feature report", recorded("razer_viper_mini_008a"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"keyboard inputs in a mouse collection", recorded("crafted_keys_in_mouse"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"keyboard collection nested in a mouse", recorded("crafted_keyboard_in_mouse"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"pointer with keys", recorded("crafted_pointer_with_keys"), "QUORVANE_MOUSE_ONLY=0"},
      {"keyboard inputs after the mouse collection", recorded("crafted_keys_after_mouse"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"reserved item before Usage Mouse", recorded("crafted_reserved_before_mouse"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"usage range before Usage Mouse", recorded("crafted_range_before_mouse"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"receiver interface: mouse, consumer, system, vendor",
       recorded("logitech_unifying_receiver_if1"), "QUORVANE_MOUSE_ONLY=0"},
      {"receiver's vendor interface", recorded("logitech_unifying_receiver_if2"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"keyboard", recorded("ms_natural_ergonomic_4000_00db_if0"), "QUORVANE_MOUSE_ONLY=0"},
      {"keyboard with a mouse collection", recorded("lenovo_tp_trackpoint_kbd2_bt_17ef_60e1"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"mouse with a vendor collection", recorded("logitech_mx_master_3s_bt_b034"),
       "QUORVANE_MOUSE_ONLY=0"},
      {"pen tablet", recorded("huion_tablet_256c_006d_pen"), "QUORVANE_MOUSE_ONLY=0"},
      {"gamepad", recorded("sony_dualshock4_usb"), "QUORVANE_MOUSE_ONLY=0"},
      {"empty descriptor", {}, "QUORVANE_MOUSE_ONLY=0"},
      {"largest descriptor", padded_mouse, "QUORVANE_MOUSE_ONLY=1"},
      {"longer than any descriptor", oversized, nullptr},
  };
  SysTree tree;
  int n = 0;
  for (const auto &c : cases) {
    // The counter gives each case its own directory, so no descriptor overwrites another. The
    // first is "0003:1209:0001.0001" and the twentieth "0003:1209:0001.00020", one digit longer.
    const std::string node = tree.add("0003:1209:0001.000" + std::to_string(++n), c.descriptor);
    const auto line = mouse_only_line(node, tree.root());
    // Fatal on a mismatch, because the comparison below reads the value and needs a successful
    // result.
    ASSERT_EQ(line.ok(), c.line != nullptr) << c.name << ": " << (line ? "" : line.error());
    if (c.line) {
      EXPECT_EQ(line.value(), c.line) << c.name;
    }
  }
  // A HID device without a descriptor file.
  EXPECT_FALSE(mouse_only_line("/sys/devices/virtual/misc/uhid/none/hidraw/hidraw0", tree.root()));
}

// The program as udev runs it: the property on standard output and status 0, or nothing and a
// failing status, so that udev imports no property.
TEST(HidrawCheck, ProgramPrintsThePropertyOrNothing) {
  struct Case {
    const char *name;
    std::string args;
    // Status 1 covers both a well-formed path with no device behind it and a path of the wrong
    // form; 2 means the argument is missing.
    int status;
  } cases[] = {
      {"no such node", "/sys/devices/virtual/misc/uhid/none/hidraw/hidraw999", 1},
      {"refused path", "/etc/passwd", 1},
      {"no argument", "", 2},
  };
  for (const auto &c : cases) {
    // The shell splits this line, so empty args pass no argument at all instead of an empty one.
    // If the program can't be found the shell exits with 127, which matches no case.
    const std::string command = std::string(QVN_HIDRAW_CHECK) + " " + c.args + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // pclose waits for the command and returns a wait status, not the exit code, hence the macros
    // below. The output is read to its end first, so the program is not cut off while writing.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
    // Checked besides the status, so that a failing run that still printed a property would be
    // caught.
    EXPECT_EQ(out, "") << c.name;
  }
}

}  // namespace
}  // namespace qvn::udev
