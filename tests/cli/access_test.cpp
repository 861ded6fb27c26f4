// What each command says when it cannot read a mouse, run as a user runs it: the real program in
// a mount namespace of its own whose /dev (and, to show it a mouse, /sys/class) are the test's,
// as an unprivileged user where the nodes must be refused; and with no display at all. Each
// case: the exit status, and the command's first line on standard error, which names the cause
// and the way out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace qvn::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCli = QVN_CLI_PATH;

// A folder every user may enter: the fake sysfs, the saved /dev and the commands' output.
class World {
 public:
  World() {
    char name[] = "/tmp/qvn-access.XXXXXX";
    if (mkdtemp(name) != nullptr) root_ = name;
    // A mouse as sysfs shows it: relative motion, X and Y, the left button.
    const fs::path caps = root_ / "devices/mouse3/capabilities";
    fs::create_directories(caps);
    std::ofstream(caps / "ev") << "17\n";
    std::ofstream(caps / "rel") << "1943\n";
    std::ofstream(caps / "key") << "1f0000 0 0 0 0\n";
    fs::create_directories(root_ / "class/input/event3");
    fs::create_directory_symlink(root_ / "devices/mouse3", root_ / "class/input/event3/device");
    fs::create_directories(root_ / "class/hidraw");
    fs::create_directories(root_ / "olddev");
    fs::create_directories(root_ / "out");
    for (const auto &entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory() && !entry.is_symlink())
        fs::permissions(entry.path(), fs::perms::all);
    }
    fs::permissions(root_, fs::perms::all);
  }
  ~World() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string path(const std::string &rest) const { return (root_ / rest).string(); }

 private:
  fs::path root_;
};

// The situations: shell lines run as root inside the namespace before the command.
std::string empty_dev(const World &w) {
  // /dev/null is kept: the command's standard input was opened before, but its libraries may
  // still want it.
  return "mount --bind /dev " + w.path("olddev") +
         "; mount -t tmpfs -o mode=755 none /dev; : > /dev/null; mount --bind " +
         w.path("olddev/null") + " /dev/null; mkdir -m 755 /dev/input";
}
std::string unreadable_mouse(const World &w) {
  return empty_dev(w) + "; : > /dev/input/event3; chmod 600 /dev/input/event3; mount --bind " +
         w.path("class") + " /sys/class";
}

// Runs `command` in a mount namespace after `setup`, as `user` (root when empty).
ProgramRun in_namespace(const std::string &setup, const std::vector<std::string> &command,
                        bool unprivileged) {
  std::vector<std::string> args = {"--mount",
                                   "--propagation",
                                   "private",
                                   "--",
                                   "/bin/sh",
                                   "-c",
                                   "set -e; " + setup + "; exec \"$@\"",
                                   "sh"};
  if (unprivileged) {
    args.insert(args.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  args.push_back(kCli);
  args.insert(args.end(), command.begin(), command.end());
  return run_program("/usr/bin/unshare", args);
}

// The first line of the command's own on standard error (the DPI monitor's lines aside).
std::string first_line(const ProgramRun &run) {
  for (const std::string &line : split_lines(run.err)) {
    if (line.rfind("quorvane-cli ", 0) == 0) return line;
  }
  return {};
}

bool namespaces_work() {
  if (geteuid() != 0) return false;
  return run_program("/usr/bin/unshare", {"--mount", "--propagation", "private", "--", "/bin/sh",
                                          "-c", "mount -t tmpfs none /mnt"})
             .status == 0;
}

TEST(Access, EachCommandNamesTheCauseAndTheWayOut) {
  if (!namespaces_work()) GTEST_SKIP() << "needs root and mount namespaces (unshare)";
  const World w;
  const std::string page = w.path("out/report.html");
  // The causes' opening words, and the way out where there is one.
  const std::string none = "this system has no input device nodes";
  const std::string refused =
      "this user may not read the mouse nodes here (/dev/input/event3): the quorvane package's "
      "udev rule (70-quorvane.rules)";
  const std::string waiting = "; waiting for a mouse";
  const std::string check = "`ls -l /dev/input/event3` shows who may read it";
  struct Case {
    std::vector<std::string> command;
    bool unreadable;  // a mouse this user may not read; otherwise no input node at all
    int status;
    std::string starts, ends;  // of the first line, after "quorvane-cli COMMAND: "
  };
  const Case cases[] = {
      {{"rate", "--seconds", "0.3"}, false, 1, none, waiting},
      {{"clicks", "--seconds", "0.3"}, false, 1, none, waiting},
      {{"cpi", "--distance", "4in"}, false, 1, none, "needs the machine's /dev/input"},
      {{"sensor", "--seconds", "0.3"}, false, 1, none, "needs the machine's /dev/input"},
      {{"report", "--seconds", "0.3", "--out", page}, false, 1, none, waiting},
      {{"rate", "--device", "/dev/input/event9"},
       false,
       1,
       "cannot open /dev/input/event9: it is not there (any more)",
       "(`ls -l /dev/input/by-id` names them)"},
      {{"rate", "--seconds", "0.3"}, true, 1, refused, check + waiting},
      {{"clicks", "--seconds", "0.3"}, true, 1, refused, check + waiting},
      {{"cpi", "--distance", "4in"}, true, 1, refused, check},
      {{"sensor", "--seconds", "0.3"}, true, 1, refused, check},
      {{"report", "--seconds", "0.3", "--out", page}, true, 1, refused, check + waiting},
      {{"clicks", "--device", "/dev/input/event3"},
       true,
       1,
       "cannot open /dev/input/event3: this user may not read it; the quorvane package's udev "
       "rule",
       check},
  };
  for (const Case &c : cases) {
    const ProgramRun run =
        in_namespace(c.unreadable ? unreadable_mouse(w) : empty_dev(w), c.command, c.unreadable);
    const std::string prefix = "quorvane-cli " + c.command[0] + ": ";
    const std::string line = first_line(run);
    SCOPED_TRACE(c.command[0] + (c.unreadable ? ", unreadable: " : ", no nodes: ") + run.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(line.rfind(prefix + c.starts, 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(c.ends)) << line;
    EXPECT_EQ(run.err.find("permission denied"), std::string::npos);
  }
}

// Without a display, watch says once what is missing and what still works; its status lines say
// "no display", not "permission denied" on every line.
TEST(Access, WatchWithoutADisplaySaysSoOnce) {
  const ProgramRun run =
      run_program("/usr/bin/env", {"-u", "DISPLAY", kCli, "watch", "--seconds", "0.5"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string line = first_line(run);
  EXPECT_EQ(line.rfind("quorvane-cli watch: no display (DISPLAY is not set): the pointer's "
                       "position and trace need a display; buttons, wheels and the mice's own "
                       "counts still come from their readable evdev nodes, and rate, clicks, cpi, "
                       "sensor and report read the nodes without one",
                       0),
            0u)
      << run.err;
  size_t told = 0;
  for (const std::string &l : split_lines(run.err))
    told += l.find("no display (") != std::string::npos;
  EXPECT_EQ(told, 1u) << run.err;
  const std::vector<std::string> status_lines = split_lines(run.out);
  ASSERT_FALSE(status_lines.empty());
  for (const std::string &l : status_lines) {
    EXPECT_TRUE(l.ends_with(" | no display")) << l;
  }
}

}  // namespace
}  // namespace qvn::testing
