// `quorvane-cli cpi`: a sensor's real counts per inch, from strokes of a known length made with
// the left button held.
#pragma once

#include <optional>
#include <string>

namespace qvn::cli {

struct CpiOptions {
  double inches = 0;                  // the stroke's length
  std::string distance_text;          // as the user gave it, for the lines printed
  std::optional<std::string> device;  // one node or evdev recording instead of every mouse
  int repeat = 1;                     // measured strokes to take
  bool json = false;
};

// Answers the exit status.
int run_cpi(const CpiOptions &options);

}  // namespace qvn::cli
