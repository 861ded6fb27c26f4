// Output files against links and replacements, in the process: a link placed by another user
// before or during the run redirects nothing, a replaced file keeps its owner, mode and hard
// links, and nothing is left behind. Links and files of another user need root (as the tests
// run here); those cases are skipped otherwise.
#include "cli/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvn::cli {
namespace {

constexpr uid_t kNobody = 65534;

bool root() { return ::geteuid() == 0; }

// A sticky folder that everyone may write, as /tmp: where other users' links wait.
class SharedFolder {
 public:
  SharedFolder() {
    char name[] = "/tmp/qvn-output-file.XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
    ::chmod(path_.c_str(), 01777);
  }
  ~SharedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  std::vector<std::string> entries(const std::string &sub = "") const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path_ + "/" + sub)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string &path, const std::string &text, mode_t mode = 0600,
         uid_t owner = ::geteuid()) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  ASSERT_EQ(::chown(path.c_str(), owner, owner == ::geteuid() ? ::getegid() : owner), 0);
}

// A symbolic link at `at` to `to`, owned by `owner`.
void place_link(const std::string &to, const std::string &at, uid_t owner) {
  ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

bool is_link(const std::string &path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Result<void> write_whole(const std::string &path, const std::string &text) {
  auto file = OutputFile::create(path);
  if (!file) return make_error(file.error());
  auto written = file.value()->write(text);
  if (written) written = file.value()->commit();
  return written;
}

TEST(OutputFile, ALinkIsFollowedOnlyWhenItsUserRunsTheCommand) {
  struct Case {
    const char *name;
    uid_t owner;         // of the link "out.html"
    bool through_other;  // out.html leads to a second link, of another user, then the file
    bool followed;
  };
  const Case cases[] = {
      {"the user's own link", ::geteuid(), false, true},
      {"another user's link", kNobody, false, false},
      {"own link to another user's link", ::geteuid(), true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.owner != ::geteuid() || c.through_other) && !root()) continue;
    SharedFolder dir;
    put(dir / "file", "secret\n", 0640);
    if (c.through_other) {
      place_link(dir / "file", dir / "next", kNobody);
      place_link("next", dir / "out.html", c.owner);
    } else {
      place_link("file", dir / "out.html", c.owner);
    }
    const std::vector<std::string> before = dir.entries();
    const Result<void> written = write_whole(dir / "out.html", "<p>page</p>\n");
    EXPECT_EQ(dir.entries(), before);  // no temporary left, no link replaced
    EXPECT_TRUE(is_link(dir / "out.html"));
    if (c.followed) {
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(read(dir / "file"), "<p>page</p>\n");
      continue;
    }
    ASSERT_FALSE(written);
    const std::string link = c.through_other ? "next" : "it";
    EXPECT_EQ(written.error(), "cannot write " + (dir / "out.html") + ": " + link +
                                   " is a symbolic link that belongs to another user (uid 65534); "
                                   "it is not followed");
    EXPECT_EQ(read(dir / "file"), "secret\n");
  }
}

// The folder is resolved once, when the file is created: a link that appears at the target, or
// in place of its folder, while the run goes on redirects nothing.
TEST(OutputFile, ALinkPlacedDuringTheRunIsReplacedNotFollowed) {
  const uid_t other = root() ? kNobody : ::geteuid();
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over a file that was there" : "a new file");
    SharedFolder dir;
    put(dir / "file", "secret\n");
    if (existed) put(dir / "out.html", "old\n", 0644);
    auto file = OutputFile::create(dir / "out.html");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file.value()->write("<p>page</p>\n"));
    ::unlink((dir / "out.html").c_str());
    place_link("file", dir / "out.html", other);
    ASSERT_TRUE(file.value()->commit());
    EXPECT_FALSE(is_link(dir / "out.html"));
    EXPECT_EQ(read(dir / "out.html"), "<p>page</p>\n");
    EXPECT_EQ(read(dir / "file"), "secret\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"file", "out.html"}));
  }

  SharedFolder dir;
  ASSERT_EQ(::mkdir((dir / "reports").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
  auto file = OutputFile::create(dir / "reports/out.html");
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(::rename((dir / "reports").c_str(), (dir / "moved").c_str()), 0);
  place_link("elsewhere", dir / "reports", other);
  ASSERT_TRUE(file.value()->write("<p>page</p>\n"));
  ASSERT_TRUE(file.value()->commit());
  EXPECT_EQ(read(dir / "moved/out.html"), "<p>page</p>\n");
  EXPECT_TRUE(dir.entries("elsewhere").empty());
}

TEST(OutputFile, AReplacedFileKeepsItsOwnerModeAndHardLinks) {
  struct Case {
    const char *name;
    uid_t owner;
    mode_t mode;
    bool second_name;  // a hard link "also.html" beside it
  };
  const Case cases[] = {
      {"another user's private file", kNobody, 0600, false},
      {"own file that the group reads", ::geteuid(), 0640, false},
      {"own file with a second name", ::geteuid(), 0644, true},
      {"another user's file with a second name", kNobody, 0600, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != ::geteuid() && !root()) continue;
    SharedFolder dir;
    put(dir / "out.html", "old\n", c.mode, c.owner);
    if (c.second_name) {
      ASSERT_EQ(::link((dir / "out.html").c_str(), (dir / "also.html").c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat((dir / "out.html").c_str(), &before), 0);
    const Result<void> written = write_whole(dir / "out.html", "<p>new page</p>\n");
    ASSERT_TRUE(written) << written.error();
    struct stat after {};
    ASSERT_EQ(::stat((dir / "out.html").c_str(), &after), 0);
    EXPECT_EQ(read(dir / "out.html"), "<p>new page</p>\n");
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (c.second_name) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, 2u);
      EXPECT_EQ(read(dir / "also.html"), "<p>new page</p>\n");
    }
    EXPECT_EQ(dir.entries().size(), c.second_name ? 2u : 1u);  // no temporary left
  }

  // A new file gets the mode any new file gets: 0666 narrowed by the umask.
  SharedFolder dir;
  const mode_t umask_was = ::umask(027);
  const Result<void> written = write_whole(dir / "new.html", "x");
  ::umask(umask_was);
  ASSERT_TRUE(written) << written.error();
  struct stat info {};
  ASSERT_EQ(::stat((dir / "new.html").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

// A run that is abandoned (an exception unwinds past the file) or aborted leaves no temporary
// beside the target, and the file that was there as it was.
TEST(OutputFile, NothingIsLeftBehind) {
  SharedFolder dir;
  put(dir / "out.html", "old\n", 0644);
  {
    auto file = OutputFile::create(dir / "out.html");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file.value()->write("half a page"));
    EXPECT_EQ(dir.entries().size(), 2u);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.html"});

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = OutputFile::create(dir / "out.html");
    if (!file || !file.value()->write("half a page")) std::_Exit(1);
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.html"});
  EXPECT_EQ(read(dir / "out.html"), "old\n");
}

}  // namespace
}  // namespace qvn::cli
