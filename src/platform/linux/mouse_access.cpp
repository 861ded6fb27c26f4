/*
 * Finds out why no mouse can be read and turns the cause into one line for the user. A scan of the
 * nodes is first sorted into a MouseAccess value, which then picks the text, while the scan's own
 * lists supply the node names quoted in it. A single failed open takes a separate path, judged by
 * its path and errno alone. Nothing is kept between calls, so each question about the mice scans
 * the nodes afresh.
 */
#include "platform/linux/mouse_access.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/access_text.h"
#include "platform/capture.h"

namespace qvn::bridge::linux_hid {

namespace fs = std::filesystem;

namespace {

// Whether `dir` holds an entry whose name starts with `prefix`.
bool has_entry(const fs::path &dir, std::string_view prefix) {
  // The error_code forms keep a missing or unreadable directory from throwing: the loop ends and
  // the answer is false, so an absent /dev/input counts as holding no event node.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// "A, B, C and 2 more": a few names are enough to go and look.
std::string some_of(const std::vector<std::string> &nodes) {
  // Three nodes are all named with no tail, four give "A, B, C and 1 more", and an empty list
  // gives an empty string.
  constexpr size_t kNamed = 3;
  std::string out;
  for (size_t i = 0; i < nodes.size() && i < kNamed; ++i) {
    if (i > 0) out += ", ";
    out += nodes[i];
  }
  if (nodes.size() > kNamed) out += " and " + std::to_string(nodes.size() - kNamed) + " more";
  return out;
}

// Who grants a mouse's nodes, and how to see who may read one.
std::string way_out(const std::string &node) {
  return "the quorvane package's udev rule (70-quorvane.rules) grants the mice's nodes to the "
         "user at the seat: install the package, then plug the mouse in again or log in again; "
         "the input group grants them too, with every keyboard's. `ls -l " +
         node + "` shows who may read it";
}

}  // namespace

// The order of the tests decides: one open node outweighs any number of refused ones, and a
// refusal already proves that nodes exist, so the directories are not searched then.
MouseAccess classify_mouse_access(const DeviceRoots &roots, const ScanOutcome &scan) {
  if (scan.open > 0) return MouseAccess::Readable;
  if (!scan.refused.empty()) return MouseAccess::Unreadable;
  if (!has_entry(fs::path(roots.dev) / "input", "event") && !has_entry(roots.dev, "hidraw")) {
    return MouseAccess::NoInputNodes;
  }
  if (scan.mice == 0) return MouseAccess::NoMouse;
  // Left over here are mice that the scan counted but neither opened nor was refused.
  return MouseAccess::NodesGone;
}

ScanOutcome probe_mouse_nodes(const DeviceRoots &roots, const NodeOpener &opener) {
  MouseNodeReader reader(roots, SourceKind::Hidraw, opener);
  reader.read_every_evdev_node();  // every node is tried, so that each refusal is known
  reader.rescan();
  return reader.last_scan();
}

std::string mouse_access_text(MouseAccess access, const ScanOutcome &scan) {
  switch (access) {
    case MouseAccess::Readable: return {};
    case MouseAccess::NoInputNodes:
      return "this system has no input device nodes (no /dev/input/event*, no /dev/hidraw*), so "
             "there is no mouse to read: not a permission matter; a container or remote session "
             "needs the machine's /dev/input";
    case MouseAccess::NoMouse:
      return "no mouse found: none of the input devices here (/dev/input/event*, /dev/hidraw*) "
             "is a mouse; connect one";
    // Taking front() relies on `refused` not being empty, which holds when `access` was classified
    // from this same `scan`.
    case MouseAccess::Unreadable:
      return "this user may not read the mouse nodes here (" + some_of(scan.refused) +
             "): " + way_out(scan.refused.front());
    case MouseAccess::NodesGone:
      return "the mouse's nodes went away as they were opened (" + some_of(scan.missing) +
             "): the mouse was unplugged; connect it again";
  }
  return {};
}

// `error` is passed in because later calls may overwrite errno. The /dev/ test looks only at the
// path's text, so a link elsewhere that leads to a node gets the system's words.
std::string node_open_text(const std::string &path, int error) {
  // A recording or any other file keeps the system's words; only a device node can be unplugged.
  const bool node = path.starts_with("/dev/");
  if (node && (error == ENOENT || error == ENODEV || error == ENXIO)) {
    return "cannot open " + path +
           ": it is not there (any more); a mouse's node goes when the mouse is unplugged, and "
           "it may come back under another number (`ls -l /dev/input/by-id` names them)";
  }
  if (node && (error == EACCES || error == EPERM)) {
    return "cannot open " + path + ": this user may not read it; " + way_out(path);
  }
  return "cannot open " + path + ": " + std::strerror(error);
}

}  // namespace qvn::bridge::linux_hid

namespace qvn::bridge {

std::string why_no_mouse_is_read() {
  using namespace linux_hid;
  const DeviceRoots roots;
  const ScanOutcome scan = probe_mouse_nodes(roots);
  // The same roots and scan serve both the verdict and the text, so the names quoted fit the
  // cause; the result is empty once some mouse node opens.
  return mouse_access_text(classify_mouse_access(roots, scan), scan);
}

std::string why_node_did_not_open(const std::string &path, int error) {
  return linux_hid::node_open_text(path, error);
}

// The mice are scanned at the time of the call, so the text tells the present state and can be
// empty if a mouse has become readable since `reason` was set.
std::string access_reason_text(int32_t reason) {
  switch (reason) {
    case QVN_ACCESS_NO_MOUSE:
    case QVN_ACCESS_NODES_UNREADABLE: return why_no_mouse_is_read();
    case QVN_ACCESS_NO_DISPLAY: {
      const char *display = getenv("DISPLAY");
      std::string text = display == nullptr || *display == '\0'
                             ? "no display (DISPLAY is not set)"
                             : std::string("no display (the X server of DISPLAY=") + display +
                                   " cannot be reached, or has no XInput2)";
      text +=
          ": the pointer's position and trace need a display; buttons, wheels and the mice's "
          "own counts still come from their readable evdev nodes, and rate, clicks, cpi, sensor "
          "and report read the nodes without one";
      // The text so far promises buttons and wheels from readable nodes, so when no mouse can be
      // read that cause is added as well.
      if (const std::string mice = why_no_mouse_is_read(); !mice.empty()) text += "; but " + mice;
      return text;
    }
    default: return {};
  }
}

}  // namespace qvn::bridge
