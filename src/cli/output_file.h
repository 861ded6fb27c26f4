// An output file that a failed run never destroys: it is written under a temporary name beside
// its target and renamed over the target only when the run commits it, so an existing file is
// replaced by a complete new one or not at all. A target that exists and is no regular file (a
// FIFO, a terminal, /dev/null) is written directly: nothing is kept there, and renaming over a
// device node would replace the node itself.
#pragma once

#include <cstdio>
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

  // Appends and flushes; an error text as create's.
  Result<void> write(std::string_view text);
  // Puts the file in place; an error text as create's, and then the target is left as it was.
  Result<void> commit();

  const std::string &path() const { return path_; }

 private:
  OutputFile(std::string path, std::string temporary, std::FILE *file)
      : path_(std::move(path)), temporary_(std::move(temporary)), file_(file) {}
  Result<void> fail(int error);

  std::string path_;       // the target, as given
  std::string temporary_;  // empty when writing the target directly
  std::FILE *file_;        // null once closed
};

}  // namespace qvn::cli
