// An output file that a failed run never destroys and that no link placed by someone else
// redirects.
//
// The target is resolved once, when the file is created: its folder is opened and held, and
// from then on the temporary (a random name beside the target) is created, renamed and removed
// relative to that folder only, so that a link placed before or during the run cannot move the
// writing elsewhere. A target that is a symbolic link is followed only when the link belongs to
// the user who runs the command, or to root (the kernel's rule for links in shared folders such
// as /tmp asks the same of their owners); any other link is refused.
//
// An existing regular file is replaced by a complete new one, or not at all, when the run
// commits; the new file keeps the old one's owner, group and permission bits. A file with more
// than one hard link, or one whose owner cannot be kept (a user other than root replacing
// another user's file), is written in place at the commit instead, so that its links and owner
// stay. A target that exists and is no regular file (a FIFO, a terminal, /dev/null) is written
// directly: nothing is kept there, and renaming over a device node would replace the node.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qvn::cli {

class OutputFile {
 public:
  // Error text: "cannot write {path}: {reason}".
  static Result<std::unique_ptr<OutputFile>> create(const std::string &path);
  // Not committed: the temporary file is removed and the target left as it was.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Appends; an error text as create's.
  Result<void> write(std::string_view text);
  // Puts the file in place; an error text as create's, and then the target is left as it was.
  Result<void> commit();

  const std::string &path() const { return path_; }

 private:
  OutputFile(std::string path, int folder, std::string name)
      : path_(std::move(path)), folder_(folder), name_(std::move(name)) {}
  Result<void> fail(int error);
  Result<void> fail(const std::string &reason);
  void drop_temporary();
  int copy_into_target();

  std::string path_;       // the target, as given
  int folder_;             // the folder the target is in, once resolved
  std::string name_;       // the target's name in that folder
  std::string temporary_;  // empty when writing the target directly
  int fd_ = -1;            // the temporary, or the target itself; -1 once closed
  // The regular file that was at the target when it was resolved.
  bool replacing_ = false;
  struct stat old_ {};
  bool in_place_ = false;  // copy into the old file at the commit instead of renaming
};

}  // namespace qvn::cli
