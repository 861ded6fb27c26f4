// Lines the commands share.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "bridge/access_text.h"
#include "common/printf_string.h"
#include "common/utf8.h"
#include "diagnostics/device_feed.h"

namespace qvn::cli {

// One line on standard output, flushed, so that a reader behind a pipe sees each line as it
// comes.
inline void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Text of whole lines (each ended by a newline) on standard output, flushed.
inline void print_text(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Says on standard error which devices were opened since `known` (then moves it on), as
// "quorvane-cli COMMAND: reading NODE", so that the user knows what is measured.
inline void say_new_devices(const diagnostics::DeviceRecords &records, const char *command,
                            uint32_t &known) {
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
