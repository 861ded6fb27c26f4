/*
 * Reads a whole descriptor into a buffer one byte larger than the limit, then either trims it to
 * the bytes read or refuses it.
 */
#include "common/report_descriptor_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvn {

Result<std::vector<uint8_t>> read_report_descriptor_file(const std::string &device_dir) {
  const std::string file = device_dir + "/report_descriptor";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return make_error("failed to read report descriptor: " + std::string(std::strerror(errno)));
  // One byte more than a descriptor may have, to tell a full one from a longer file.
  std::vector<uint8_t> bytes(kMaxReportDescriptorSize + 1);
  size_t total = 0;
  // One read may return less than asked for, so reading goes on until end of file or a full
  // buffer.
  while (total < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return make_error("failed to read report descriptor: " + std::string(std::strerror(err)));
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  ::close(fd);
  // 4096 bytes pass and 4097 are refused; an empty file gives an empty vector.
  if (total > kMaxReportDescriptorSize) {
    return make_error("failed to read report descriptor: longer than " +
                      std::to_string(kMaxReportDescriptorSize) + " bytes");
  }
  bytes.resize(total);
  return bytes;
}

}  // namespace qvn
