// Lines the commands share.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/interrupt.h"
#include "cli/progress.h"
#include "common/printf_string.h"
#include "common/utf8.h"
#include "platform/access_text.h"
#include "platform/device_feed.h"

namespace qvn::cli {

// Text of whole lines (each ended by a newline) on standard output, flushed, so that a reader
// behind a pipe sees each line as it comes. When nobody reads any more (the reader closed the
// pipe, the disk is full) the run ends as on Ctrl-C, keeping what it has recorded.
inline void print_text(std::string_view text) {
  clear_progress_line();
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) end_run();
}

// One line on standard output, as print_text.
inline void print_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  print_text(text);
}

// Whether --device names a recording (a regular file) rather than a live node: it is read to
// its end at once, so the run gives no instructions for a hand on the mouse, waits for no
// Ctrl-C and draws no progress.
inline bool is_recording(const std::optional<std::string> &device) {
  struct stat info {};
  return device && ::stat(device->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The one line that ends a run which found nothing in a recording: `missing` is what the
// command needs ("mouse input", "motion"), `then` what became of its output.
inline void say_recording_empty(const char *command, const std::string &path,
                                const char *missing = "mouse input", const std::string &then = {}) {
  std::fprintf(stderr,
               "quorvane-cli %s: nothing read: %s holds no %s (a recording is an evdev node's "
               "bytes: cat /dev/input/eventN > FILE while the mouse moves)%s\n",
               command, printable(path).c_str(), missing, then.c_str());
}

// Says on standard error which devices were opened since `known` (then moves it on), as
// "quorvane-cli COMMAND: reading NODE", so that the user knows what is measured.
inline void say_new_devices(const diagnostics::DeviceRecords &records, const char *command,
                            uint32_t &known) {
  if (known < records.opened()) clear_progress_line();
  for (const uint32_t opened = records.opened(); known < opened; ++known) {
    std::fprintf(stderr, "quorvane-cli %s: reading %s\n", command,
                 printable(records.name(known + 1)).c_str());
  }
}

// Says on standard error why no mouse can be read, and the way out, followed by `then` (what
// the command does about it): "quorvane-cli COMMAND: WHY THEN". Answers whether there was
// anything to say (the platform may not know why).
inline bool say_why_no_mouse(const char *command, const char *then = "") {
  const std::string why = bridge::why_no_mouse_is_read();
  if (why.empty()) return false;
  std::fprintf(stderr, "quorvane-cli %s: %s%s\n", command, why.c_str(), then);
  return true;
}

}  // namespace qvn::cli
