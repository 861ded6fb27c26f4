// printf into a std::string, for the short lines and reasons the commands and analyses write.
// The compiler checks the format against the arguments.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qvn {

// At most 511 bytes: longer text is cut.
__attribute__((format(printf, 1, 2))) inline std::string printf_string(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace qvn
