// The real process entry: the platform's shell (AppKit on macOS, GTK elsewhere), capture bridge
// and DPI monitor.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bridge/bridge.h"
#include "hid_dpi/monitor.h"
#include "lib/app.h"
#include "mac_input/capture_thread.h"
#ifdef __APPLE__
#include "shell/macos/macos_shell.h"
#else
#include "shell/gtk/gtk_shell.h"
#endif

#ifdef QVN_BENCH_HOOKS
#include "lib/bench_hooks.h"
#endif
#ifdef QVN_PROBE_HOOKS
#include "lib/probe_hooks.h"
#endif

namespace qvn::lib {

void run() {
  RunParts parts;
  parts.sources = SnapshotSources{
      .now = [] { return MonotonicClock::now(); },
      .report_count = [] { return qvn_mac_mouse_report_count(); },
      .access_status = [] { return qvn_mac_input_access_status(); },
  };
  parts.starters = ThreadStarters{start_capture_thread, start_dpi_monitor};
  parts.build_context = shell::build_app_context;
#ifdef QVN_BENCH_HOOKS
  install_bench_hooks(parts);
#endif
#ifdef QVN_PROBE_HOOKS
  install_probe_hooks(parts);
#endif
#ifdef __APPLE__
  std::unique_ptr<shell::Shell> shell = shell::make_macos_shell();
#else
  std::unique_ptr<shell::Shell> shell = shell::make_gtk_shell();
#endif
  const int status = run_with(*shell, parts);
  // The capture and DPI threads are never joined and may still be running: end the process
  // without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace qvn::lib
