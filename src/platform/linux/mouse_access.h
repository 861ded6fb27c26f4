// Why no mouse is read at device level on Linux, told apart so that the user hears the cause and
// the way out: no input nodes on this system at all, no mouse among them, mouse nodes this user
// may not read, or nodes that went away. The window's access status and every command's message
// come from the one classification here.
#pragma once

#include <string>

#include "platform/linux/mouse_nodes.h"

namespace qvn::bridge::linux_hid {

enum class MouseAccess {
  Readable,      // some mouse node is open
  NoInputNodes,  // no event or hidraw node under the /dev root: nothing to read on this system
  NoMouse,       // input nodes, none of them a mouse's
  Unreadable,    // mouse nodes that this user may not read
  NodesGone,     // sysfs lists mice whose nodes are not there (unplugged meanwhile)
};

// Judges a rescan's outcome; looks at the /dev root only when no mouse node was found or opened.
MouseAccess classify_mouse_access(const DeviceRoots &roots, const ScanOutcome &scan);

// A rescan of its own, whose nodes are closed again: what a command finds before or after a run.
ScanOutcome probe_mouse_nodes(const DeviceRoots &roots,
                              const NodeOpener &opener = open_node_nonblocking);

// One line for the user (no newline): the cause and the way out; empty for Readable.
std::string mouse_access_text(MouseAccess access, const ScanOutcome &scan);

// Why a node or recording named by the user did not open; `error` is the errno of the attempt.
// A node under /dev that is missing went away with its mouse; one refused needs the way out.
std::string node_open_text(const std::string &path, int error);

}  // namespace qvn::bridge::linux_hid
