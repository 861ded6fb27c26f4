// `quorvane-cli descriptor`: its table, from which its parser, help and manual entry are made,
// and its run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/command_line.h"
#include "cli/device_lines.h"
#include "cli/dpi_tools.h"
#include "cli/hex.h"
#include "common/report_descriptor_file.h"

namespace qvn::cli {

namespace {

struct DescriptorOptions {
  std::string source;  // hex, or @FILE
};

// A descriptor file's content, read no further than a descriptor can reach: raw bytes stop one
// byte past the largest descriptor a device has, hex text (two digits a byte, with white space)
// one byte past four characters a byte. Only regular files: a FIFO would hang the read and a
// device such as /dev/zero never end it. `status` is 1 for a file that cannot be read, 2 for
// one too large to be a descriptor.
struct DescriptorFile {
  std::string content;
  int status = 0;
  std::string error;
};
DescriptorFile read_descriptor_file(const std::string &name) {
  constexpr size_t kTextLimit = 4 * kMaxReportDescriptorSize;
  const auto cannot_read = [&](int error) {
    return DescriptorFile{{}, 1, "cannot read " + name + ": " + std::strerror(error)};
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot_read(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return cannot_read(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return cannot_read(EISDIR);
    return DescriptorFile{{}, 1, "cannot read " + name + ": not a regular file"};
  }
  DescriptorFile file;
  char buffer[4096];
  for (;;) {
    const bool raw = !looks_like_hex_text(file.content);
    const size_t limit = (raw ? kMaxReportDescriptorSize : kTextLimit) + 1;
    if (file.content.size() >= limit) {
      ::close(fd);
      return DescriptorFile{{},
                            2,
                            name + " holds more than " + std::to_string(limit - 1) +
                                (raw ? " bytes; a device reports at most 4096"
                                     : " characters, more than a 4096-byte descriptor as hex")};
    }
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - file.content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return cannot_read(error);
    }
    if (n == 0) break;
    file.content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return file;
}

int run(const DescriptorOptions &options) {
  const std::string &arg = options.source;
  std::vector<uint8_t> bytes;
  std::string name = "(argument)";
  if (!arg.empty() && arg[0] == '@') {
    name = arg.substr(1);
    DescriptorFile file = read_descriptor_file(name);
    if (file.status == 1) return failure("descriptor", file.error);
    if (file.status != 0) return usage_error("descriptor", file.error);
    const std::string &content = file.content;
    if (looks_like_hex_text(content)) {
      auto parsed = parse_hex_bytes(content);
      if (!parsed) return usage_error("descriptor", "bad hex in " + name + ": " + parsed.error());
      bytes = std::move(parsed.value());
    } else {
      bytes.assign(content.begin(), content.end());
    }
  } else {
    auto parsed = parse_hex_bytes(arg);
    if (!parsed) return usage_error("descriptor", "bad hex: " + parsed.error());
    bytes = std::move(parsed.value());
  }
  log_to_stdout();
  auto result = run_descriptor(bytes, name, print_line);
  if (!result) return usage_error("descriptor", result.error());
  return 0;
}

}  // namespace

const Command &descriptor_command() {
  static const Command command = make_command<DescriptorOptions>({
      "descriptor",
      "output reports and protocol of a report descriptor",
      {
          {"",
           "Reads a HID report descriptor, given as hex or as a file (raw bytes, as in "
           "/sys/class/hidraw/hidrawN/device/report_descriptor, or hex text), and prints its "
           "usage, its output reports, the one the DPI protocols select, and the protocol a "
           "TarnA/TarnC port with this descriptor gets, or the DPI monitor's reason for "
           "closing it."},
      },
      {},
      ArgumentsInfo{"HEX|@FILE", "the descriptor as hex digits, or @ and the file that holds it", 1,
                    1},
      {
          {{"descriptor", "@/sys/class/hidraw/hidraw1/device/report_descriptor"},
           "what a hidraw node's descriptor selects"},
      },
      [](DescriptorOptions &options,
         const std::vector<std::string> &arguments) -> std::optional<std::string> {
        options.source = arguments.at(0);
        return std::nullopt;
      },
      run,
  });
  return command;
}

}  // namespace qvn::cli
