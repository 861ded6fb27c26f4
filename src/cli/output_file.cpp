#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qvn::cli {
namespace {

std::string cannot_write(const std::string &path, int error) {
  return "cannot write " + path + ": " + std::strerror(error);
}

// What a rename must replace: the file a symbolic link leads to, as writing through the link
// would have changed that file and left the link.
std::string resolved_target(const std::string &path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return make_error(cannot_write(path, EISDIR));
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return make_error(cannot_write(path, errno));
    return std::unique_ptr<OutputFile>(new OutputFile(path, "", file));
  }
  // ".NAME.PID.N.tmp" in the target's folder (a rename works only within one file system);
  // O_EXCL never takes over a file that is there, and mode 0666 is narrowed by the umask as a
  // plain new file would be.
  const std::string target = resolved_target(path);
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  int error = EEXIST;
  for (int n = 0; n < 100 && error == EEXIST; ++n) {
    std::string temporary = folder;
    temporary.append(".").append(name).append(".").append(std::to_string(::getpid()));
    temporary.append(".").append(std::to_string(n)).append(".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      continue;
    }
    std::FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      break;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(path, std::move(temporary), file));
  }
  return make_error(cannot_write(path, error));
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Result<void> OutputFile::fail(int error) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  return make_error(cannot_write(path_, error));
}

Result<void> OutputFile::write(std::string_view text) {
  if (file_ == nullptr) return make_error(cannot_write(path_, EBADF));
  if (text.empty()) return {};
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    return fail(errno);
  }
  return {};
}

Result<void> OutputFile::commit() {
  if (file_ == nullptr) return make_error(cannot_write(path_, EBADF));
  // On disk before it takes the target's name, so that a crash leaves the old file or the new.
  if (std::fflush(file_) != 0 || (!temporary_.empty() && ::fsync(::fileno(file_)) != 0)) {
    return fail(errno);
  }
  std::FILE *file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) return fail(errno);
  if (temporary_.empty()) return {};
  if (::rename(temporary_.c_str(), resolved_target(path_).c_str()) != 0) return fail(errno);
  temporary_.clear();
  return {};
}

}  // namespace qvn::cli
