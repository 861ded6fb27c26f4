// The program's diagnostics: single lines on standard error, through one sink that tests can
// replace to capture them.
#pragma once

#include <functional>
#include <string_view>

namespace qvn {

using LogSink = std::function<void(std::string_view line)>;

// Writes one line (without its newline) to the current sink; the default sink writes it to
// standard error followed by a newline, in one write.
void log_line(std::string_view line);

// Replaces the sink; an empty function restores the default. Returns the previous sink.
// Not meant to be called while other threads log (tests set it up front).
LogSink set_log_sink(LogSink next);

}  // namespace qvn
