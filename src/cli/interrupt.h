// Ctrl-C, SIGTERM and SIGHUP (a closed terminal) for the long-running commands (watch, rate,
// clicks, cpi, report and sensor): they end the run at its next pass instead of killing the
// process, so that what was recorded is written, files are closed and the last lines printed. A
// reader that closes standard output (`watch --record FILE | head`) ends the run the same way:
// SIGPIPE is ignored, and the failed write ends the run (see print_text).
#pragma once

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace qvn::cli {

inline std::atomic<bool> g_interrupted{false};

inline void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = [](int) { g_interrupted.store(true); };
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A hang-up that the caller ignores (nohup) stays ignored: the run goes on.
    struct sigaction old {};
    if (signal_number == SIGHUP && sigaction(SIGHUP, nullptr, &old) == 0 &&
        old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
}

// Ends the run at its next pass, as a signal would.
inline void end_run() { g_interrupted.store(true); }

inline bool interrupted() { return g_interrupted.load(); }

}  // namespace qvn::cli
