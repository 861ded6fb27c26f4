// Telling apart why no mouse is read, against a temporary directory laid out like sysfs and
// /dev: no input nodes at all, no mouse among them, mouse nodes this user may not read, some
// readable, nodes gone. Opening goes through a stand-in for open(2) that refuses a node file
// without read permission even to root, who runs these tests in CI.
#include "platform/linux/mouse_access.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "node_fixtures.h"

namespace qvn::bridge::linux_hid {
namespace {

using namespace fixtures;
namespace fs = std::filesystem;

// open(2) as an unprivileged user meets it: a missing file is ENOENT, a file without read
// permission EACCES.
int open_as_user(const std::string &node) {
  struct stat info {};
  if (::stat(node.c_str(), &info) != 0) return -1;  // errno from stat
  if ((info.st_mode & 0444) == 0) {
    errno = EACCES;
    return -1;
  }
  return open_node_nonblocking(node);
}

void set_mode(const std::string &path, fs::perms perms) { fs::permissions(path, perms); }

TEST(MouseAccess, ClassifiesWhyNoMouseIsRead) {
  constexpr auto kNone = fs::perms::none;
  constexpr auto kRead = fs::perms::owner_read | fs::perms::group_read;
  struct Case {
    const char *name;
    std::function<void(DeviceTree &)> lay_out;
    MouseAccess access;
    std::vector<std::string> refused, missing;  // node names under dev/
    std::vector<const char *> words;            // what the line to the user must say
  };
  const Case cases[] = {
      {"no /dev/input at all",
       [](DeviceTree &t) { fs::remove_all(t.dev("input")); },
       MouseAccess::NoInputNodes,
       {},
       {},
       {"no input device nodes", "not a permission matter"}},
      {"an empty /dev/input, though sysfs lists a mouse",
       [](DeviceTree &t) {
         t.add_input("usb1/1-1/input/input3", "event3", kMouseEv, kMouseRel, kMouseKey);
       },
       MouseAccess::NoInputNodes,
       {},
       {"input/event3"},
       {"no input device nodes"}},
      {"a keyboard only",
       [](DeviceTree &t) {
         t.add_input("usb1/1-2/input/input4", "event4", "120013", "0", "7 0 0 0");
         t.add_node("input/event4");
       },
       MouseAccess::NoMouse,
       {},
       {},
       {"no mouse found"}},
      {"every mouse node unreadable",
       [&](DeviceTree &t) {
         lay_out_desk(t);
         for (const char *n : kDeskNodes) {
           t.add_node(n);
           set_mode(t.dev(n), kNone);
         }
       },
       MouseAccess::Unreadable,
       {"hidraw0", "hidraw3", "input/event3", "input/event5", "input/event6"},
       {},
       {"may not read", "hidraw0, ", "and 2 more", "70-quorvane.rules", "input group", "ls -l "}},
      {"one mouse node readable among unreadable ones",
       [&](DeviceTree &t) {
         lay_out_desk(t);
         for (const char *n : kDeskNodes) {
           t.add_node(n);
           set_mode(t.dev(n), std::string(n) == "input/event5" ? kRead : kNone);
         }
       },
       MouseAccess::Readable,
       {"hidraw0", "hidraw3", "input/event3", "input/event6"},
       {},
       {}},
      {"the mouse's nodes gone, a keyboard's still there",
       [&](DeviceTree &t) {
         lay_out_desk(t);
         t.add_node("input/event4");
       },
       MouseAccess::NodesGone,
       {},
       {"hidraw0", "hidraw3", "input/event3", "input/event5", "input/event6"},
       {"went away", "unplugged"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTree tree;
    c.lay_out(tree);
    const ScanOutcome scan = probe_mouse_nodes(tree.roots(), open_as_user);
    const auto nodes = [&](const std::vector<std::string> &names) {
      std::vector<std::string> out;
      out.reserve(names.size());
      for (const std::string &n : names) out.push_back(tree.dev(n));
      return out;
    };
    EXPECT_EQ(scan.refused, nodes(c.refused));
    EXPECT_EQ(scan.missing, nodes(c.missing));
    const MouseAccess access = classify_mouse_access(tree.roots(), scan);
    EXPECT_EQ(access, c.access);
    const std::string text = mouse_access_text(access, scan);
    EXPECT_EQ(text.empty(), c.words.empty()) << text;
    for (const char *word : c.words) EXPECT_NE(text.find(word), std::string::npos) << text;
    if (access != MouseAccess::Unreadable) {
      EXPECT_EQ(text.find("permission denied"), std::string::npos) << text;
    }
  }
}

// A node named on the command line: gone is told apart from not permitted; a recording's file
// keeps the system's words.
TEST(MouseAccess, NodeThatDidNotOpen) {
  const struct {
    const char *path;
    int error;
    const char *words[2];
  } cases[] = {
      {"/dev/input/event7", ENOENT, {"not there (any more)", "/dev/input/by-id"}},
      {"/dev/hidraw3", ENODEV, {"not there (any more)", "unplugged"}},
      {"/dev/input/event7", EACCES, {"may not read it", "70-quorvane.rules"}},
      {"/dev/input/event7", EIO, {": Input/output error", ": Input/output error"}},
      {"/tmp/mouse.evdev", ENOENT, {": No such file or directory", ": No such file or directory"}},
      {"/tmp/mouse.evdev", EACCES, {": Permission denied", ": Permission denied"}},
  };
  for (const auto &c : cases) {
    const std::string text = node_open_text(c.path, c.error);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind(std::string("cannot open ") + c.path + ": ", 0), 0u);
    for (const char *word : c.words) EXPECT_NE(text.find(word), std::string::npos);
  }
}

// The window's reader keeps its scan's outcome: a node made readable is opened at the next
// rescan, and the access turns from unreadable to readable without a restart.
TEST(MouseAccess, FollowsTheNodesPermissions) {
  DeviceTree tree;
  lay_out_desk(tree);
  for (const char *n : kDeskNodes) {
    tree.add_node(n);
    set_mode(tree.dev(n), fs::perms::none);
  }
  MouseNodeReader reader(tree.roots(), SourceKind::Hidraw, open_as_user);
  reader.rescan();
  EXPECT_EQ(classify_mouse_access(tree.roots(), reader.last_scan()), MouseAccess::Unreadable);
  set_mode(tree.dev("input/event5"), fs::perms::owner_read);
  reader.rescan();
  EXPECT_EQ(reader.last_scan().open, 1u);
  EXPECT_EQ(classify_mouse_access(tree.roots(), reader.last_scan()), MouseAccess::Readable);
}

}  // namespace
}  // namespace qvn::bridge::linux_hid
