// The real process entry: the platform's shell (AppKit on macOS, GTK elsewhere), capture bridge
// and DPI monitor.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/capture_thread.h"
#include "hid_dpi/monitor.h"
#include "lib/app.h"
#include "lib/command_line.h"
#include "platform/capture.h"
#ifdef __APPLE__
#include "shell/macos/macos_shell.h"
#else
#include "shell/gtk/gtk_shell.h"
#endif

namespace qvn::lib {

void run(const RunOptions &options) {
  RunParts parts;
  parts.sources = SnapshotSources{
      .now = [] { return MonotonicClock::now(); },
      .report_count = qvn_mac_mouse_report_count,
      .access_status = qvn_mac_input_access_status,
      .access_reason = qvn_bridge_input_access_reason,
  };
  parts.starters =
      ThreadStarters{[](std::shared_ptr<CaptureState> state) {
                       return start_capture_thread(qvn_mac_run_mouse_capture, std::move(state));
                     },
                     start_dpi_monitor, qvn_bridge_set_window_scale};
  parts.build_context = shell::build_app_context;
#ifdef __APPLE__
  std::unique_ptr<shell::Shell> shell = shell::make_macos_shell(options.page_scripts);
#else
  std::unique_ptr<shell::Shell> shell = shell::make_gtk_shell(options.page_scripts);
#endif
  const int status = run_with(*shell, parts, options);
  // The capture and DPI threads are never joined and may still be running: end the process
  // without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

int program_main(int argc, char **argv, const RunOptions &options) {
  const CommandLineOutcome command_line =
      read_command_line(argc > 1 ? std::vector<std::string_view>(argv + 1, argv + argc)
                                 : std::vector<std::string_view>{});
  if (!command_line.open_window) {
    std::fputs(command_line.out.c_str(), stdout);
    std::fputs(command_line.err.c_str(), stderr);
    return command_line.status;
  }
  run(options);
}

}  // namespace qvn::lib
