/*
 * Sends each log line to a replaceable sink, and to standard error while that sink is empty.
 */
#include "common/log.h"

#include <unistd.h>

#include <string>
#include <utility>

namespace qvn {
namespace {

void write_stderr(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  // One write per line so that lines of different threads never interleave.
  const char *p = buffer.data();
  size_t left = buffer.size();
  // A write may take only part of the buffer; the loop then continues with the remainder.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

LogSink &sink() {
  // Built on first use, so static initialisers elsewhere can already log.
  static LogSink current;
  return current;
}

}  // namespace

void log_line(std::string_view line) {
  const LogSink &s = sink();
  if (s) {
    s(line);
  } else {
    write_stderr(line);
  }
}

LogSink set_log_sink(LogSink next) { return std::exchange(sink(), std::move(next)); }

}  // namespace qvn
