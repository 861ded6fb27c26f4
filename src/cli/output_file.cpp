#include "cli/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace qvn::cli {
namespace {

std::string cannot_write(const std::string &path, const std::string &reason) {
  return "cannot write " + path + ": " + reason;
}

// Temporaries still on disk, for the abort handler: it removes them before the process dies,
// so that a crash leaves nothing behind. Plain slots, read by the handler without a lock.
struct PendingTemporary {
  std::atomic<int> folder{-1};
  char name[NAME_MAX + 1] = {};
};
PendingTemporary g_pending[8];

extern "C" void remove_temporaries_and_abort(int signal_number) {
  for (PendingTemporary &p : g_pending) {
    const int folder = p.folder.load();
    if (folder >= 0) ::unlinkat(folder, p.name, 0);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

PendingTemporary *remember_temporary(int folder, const std::string &name) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_abort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
  });
  for (PendingTemporary &p : g_pending) {
    if (p.folder.load() >= 0) continue;
    std::snprintf(p.name, sizeof p.name, "%s", name.c_str());
    p.folder.store(folder);
    return &p;
  }
  return nullptr;  // more files at once than slots: such a one is only removed by unwinding
}

void forget_temporary(int folder, const std::string &name) {
  for (PendingTemporary &p : g_pending) {
    if (p.folder.load() == folder && name == p.name) p.folder.store(-1);
  }
}

// ".NAME.RANDOM.tmp": hidden, beside the target (a rename works only within one file system),
// and not guessable, so that nobody can place anything under that name before we create it.
std::string hidden_name(const std::string &name, uint64_t random) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random));
  const size_t room = NAME_MAX - 1 - std::strlen(suffix);
  return "." + name.substr(0, room) + suffix;
}

uint64_t random_bits() {
  try {
    static std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  } catch (...) {
    // No source of randomness: O_EXCL still refuses any name that someone took first.
    static std::atomic<uint64_t> n{0};
    return (uint64_t(::getpid()) << 32) ^ (++n * 0x9E3779B97F4A7C15ull);
  }
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a path leads: the folder (an open descriptor) and the name in it. Each symbolic link on
// the way is followed by its text, from the folder it lies in, and only when it belongs to the
// user who runs the command or to root; a link that ends at a node (a terminal, /dev/null, a
// pipe behind /dev/stdout) is left for the kernel to follow when the node is opened.
struct Place {
  int folder = -1;
  std::string name;
};
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's links

Result<Place> resolve(const std::string &path) {
  int base = AT_FDCWD;
  std::string current = path;
  for (int hop = 0;; ++hop) {
    const size_t slash = current.find_last_of('/');
    const std::string folder_path =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : current.substr(0, slash));
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    const int folder = ::openat(base, folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int open_error = errno;
    if (base != AT_FDCWD) ::close(base);
    if (folder < 0) return make_error(std::strerror(open_error));
    const auto give_up = [&](const std::string &reason) {
      ::close(folder);
      return make_error(reason);
    };
    if (name.empty() || name == "." || name == "..") return give_up(std::strerror(EISDIR));

    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Place{folder, name};  // a new file
      return give_up(std::strerror(errno));
    }
    if (!S_ISLNK(entry.st_mode)) return Place{folder, name};
    if (hop == kMaxLinks) return give_up(std::strerror(ELOOP));
    if (entry.st_uid != ::geteuid() && entry.st_uid != 0) {
      return give_up((hop == 0 ? std::string("it") : current) +
                     " is a symbolic link that belongs to another user (uid " +
                     std::to_string(entry.st_uid) + "); it is not followed");
    }
    struct stat end {};
    if (::fstatat(folder, name.c_str(), &end, 0) == 0 && !S_ISREG(end.st_mode)) {
      return Place{folder, name};
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<size_t>(n) >= text.size()) {
      return give_up(std::strerror(n < 0 ? errno : ENAMETOOLONG));
    }
    text.resize(static_cast<size_t>(n));
    base = folder;  // a relative link leads on from the folder it lies in
    current = std::move(text);
  }
}

Result<void> write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::strerror(errno));
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string &path) {
  auto place = resolve(path);
  if (!place) return make_error(cannot_write(path, place.error()));
  std::unique_ptr<OutputFile> file(
      new OutputFile(path, place.value().folder, std::move(place.value().name)));
  const int folder = file->folder_;
  const char *name = file->name_.c_str();

  struct stat info {};
  const bool exists = ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // A link here leads to a node (resolve follows the others); the kernel follows it.
    if (S_ISLNK(info.st_mode) && ::fstatat(folder, name, &info, 0) != 0) {
      return make_error(cannot_write(path, std::strerror(errno)));
    }
    if (S_ISDIR(info.st_mode)) return make_error(cannot_write(path, std::strerror(EISDIR)));
    const int fd = ::openat(folder, name, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return make_error(cannot_write(path, std::strerror(errno)));
    file->fd_ = fd;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
      return make_error(cannot_write(path, "it changed while it was being opened"));
    }
    return file;
  }
  if (exists) {
    file->replacing_ = true;
    file->old_ = info;
    // Its other names see what is written into it; a rename would leave them on the old text.
    file->in_place_ = info.st_nlink > 1;
  }
  // O_EXCL and O_NOFOLLOW never take over anything that is there. A new file gets mode 0666
  // narrowed by the umask, as any new file; a replacement only its owner's reading until the
  // commit gives it the old file's owner and mode.
  const mode_t mode = exists ? 0600 : 0666;
  int error = EEXIST;
  for (int n = 0; n < 100 && error == EEXIST; ++n) {
    std::string temporary = hidden_name(file->name_, random_bits());
    const int fd = ::openat(folder, temporary.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      error = errno;
      continue;
    }
    file->fd_ = fd;
    file->temporary_ = std::move(temporary);
    remember_temporary(folder, file->temporary_);
    return file;
  }
  return make_error(cannot_write(path, std::strerror(error)));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  drop_temporary();
  ::close(folder_);
}

void OutputFile::drop_temporary() {
  if (temporary_.empty()) return;
  ::unlinkat(folder_, temporary_.c_str(), 0);
  forget_temporary(folder_, temporary_);
  temporary_.clear();
}

Result<void> OutputFile::fail(const std::string &reason) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  drop_temporary();
  return make_error(cannot_write(path_, reason));
}

Result<void> OutputFile::fail(int error) { return fail(std::strerror(error)); }

Result<void> OutputFile::write(std::string_view text) {
  if (fd_ < 0) return make_error(cannot_write(path_, std::strerror(EBADF)));
  if (auto written = write_all(fd_, text.data(), text.size()); !written) {
    return fail(written.error());
  }
  return {};
}

// The temporary's content written over the old file itself: 0, or an errno value; -1 when the
// name no longer leads to that file (it was replaced during the run), and the caller renames as
// for any other file.
int OutputFile::copy_into_target() {
  struct stat now {};
  if (::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode) ||
      !same_file(now, old_)) {
    return -1;
  }
  const int target = ::openat(folder_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (target < 0) return errno;
  int error = 0;
  if (::fstat(target, &now) != 0 || !same_file(now, old_)) {
    error = -1;
  } else {
    char buffer[65536];
    off_t at = 0;
    while (error == 0) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) error = errno;
        break;
      }
      for (ssize_t done = 0; done < n && error == 0;) {
        const ssize_t w = ::pwrite(target, buffer + done, static_cast<size_t>(n - done), at + done);
        if (w < 0 && errno != EINTR) error = errno;
        if (w > 0) done += w;
      }
      at += n;
    }
    if (error == 0 && (::ftruncate(target, at) != 0 || ::fsync(target) != 0)) error = errno;
  }
  if (::close(target) != 0 && error == 0) error = errno;
  return error;
}

Result<void> OutputFile::commit() {
  if (fd_ < 0) return make_error(cannot_write(path_, std::strerror(EBADF)));
  if (temporary_.empty()) {  // a node, written directly
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno);
    return {};
  }
  // On disk before it takes the target's place, so that a crash leaves the old file or the new.
  if (::fsync(fd_) != 0) return fail(errno);

  bool copy = in_place_;
  struct stat mine {};
  if (::fstat(fd_, &mine) != 0) return fail(errno);
  if (replacing_ && !copy && (mine.st_uid != old_.st_uid || mine.st_gid != old_.st_gid) &&
      ::fchown(fd_, old_.st_uid, old_.st_gid) != 0) {
    if (errno != EPERM) return fail(errno);
    copy = true;  // only root gives a file away: keep the old one and its owner
  }
  if (copy) {
    const int copied = copy_into_target();
    if (copied == 0) {
      const int fd = fd_;
      fd_ = -1;
      ::close(fd);
      drop_temporary();
      return {};
    }
    if (copied > 0) return fail(copied);
  }
  if (replacing_ && ::fchmod(fd_, old_.st_mode & 0777) != 0) return fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) return fail(errno);
  forget_temporary(folder_, temporary_);
  temporary_.clear();
  ::fsync(folder_);  // the new name on disk too; a file system that cannot is no failure
  return {};
}

}  // namespace qvn::cli
