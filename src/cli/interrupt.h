// Ctrl-C and SIGTERM for the long-running commands (watch, rate): they end the run at its next
// pass instead of killing the process, so that files are closed and the last lines printed.
#pragma once

#include <signal.h>

#include <atomic>

namespace qvn::cli {

inline std::atomic<bool> g_interrupted{false};

inline void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = [](int) { g_interrupted.store(true); };
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

inline bool interrupted() { return g_interrupted.load(); }

}  // namespace qvn::cli
