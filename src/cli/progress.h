// The progress of a long run, on standard error when that is a terminal: one line, redrawn in
// place ("quorvane-cli report: 42 s left, 12034 reports"), so that a user who waits knows the
// run is alive and how long it has to go. Nothing of it reaches a file or a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qvn::cli {

class Progress {
 public:
  // `seconds`: the run's length, when it has one (else it goes until Ctrl-C or its input ends).
  // `counted` names what update counts ("reports"). `enabled` false keeps it silent, for a
  // command whose own output already fills the terminal.
  Progress(std::string command, std::optional<double> seconds, std::string counted,
           bool enabled = true);
  ~Progress() { finish(); }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // Called on every pass of the run's loop; draws only after the first seconds, and then a few
  // times a second at most.
  void update(uint64_t count);
  // Clears the line for good: the run is over.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::string command_;
  std::optional<double> seconds_;
  std::string counted_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point drawn_{};
  std::string drawn_text_;
};

// Clears the progress line if one is shown, before a line is printed to the terminal; the next
// update draws it again below that line.
void clear_progress_line();

// The text of a progress line, cut to `width` columns (0: not cut).
std::string progress_text(const std::string &command, double elapsed_s,
                          std::optional<double> seconds, uint64_t count, const std::string &counted,
                          unsigned width);

}  // namespace qvn::cli
