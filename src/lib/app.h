// The program's glue: the application state, the command dispatcher with its three commands,
// the setup hook that starts the capture and DPI threads, the main window's close handler, and
// `run`, which wires them into the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/capture_state.h"
#include "engine/snapshot.h"
#include "hid_dpi/dpi_state.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace qvn::lib {

// Kept by the shell for the whole run and handed to every command. Written once, then only read.
struct AppState {
  std::shared_ptr<CaptureState> capture_state;
  std::shared_ptr<DpiState> dpi_state;
};

// The two thread starters of the setup hook, injectable so tests can make either fail.
struct ThreadStarters {
  std::function<Result<void>(std::shared_ptr<CaptureState>)> capture;
  std::function<Result<void>(std::shared_ptr<DpiState>)> dpi;
  // Optional: hands the capture bridge the main window's scale, before capture starts and again
  // whenever the window's scale changes, so that pointer locations come in the window's points.
  std::function<void(double)> window_scale;
};

// Exact, case-sensitive names of the three commands.
inline constexpr const char *kSetCaptureEnabled = "set_capture_enabled";
inline constexpr const char *kGetCaptureSnapshot = "get_capture_snapshot";
inline constexpr const char *kClearCapture = "clear_capture";

// Handles the three commands; any other name is left unhandled for the shell to reject.
bool dispatch_command(shell::InvokeRequest &request, shell::Responder &responder,
                      const SnapshotSources &sources);
shell::CommandDispatcher make_command_dispatcher(SnapshotSources sources);

// On a close request: disable and clear capture, ask the DPI monitor to stop, never veto.
shell::WindowEventHandler make_close_handler(std::shared_ptr<CaptureState> capture,
                                             std::shared_ptr<DpiState> dpi);

// Looks up "main", attaches the close handler and hands on its scale (see window_scale), then
// starts the capture thread and, only if that succeeded, the DPI monitor.
shell::SetupHook make_setup_hook(std::shared_ptr<CaptureState> capture,
                                 std::shared_ptr<DpiState> dpi, ThreadStarters starters);

// Everything `run` needs from outside, so tests can drive it with a shell double.
struct RunParts {
  SnapshotSources sources;
  ThreadStarters starters;
  Result<shell::AppContext> (*build_context)() = nullptr;
};

// What a program built on the product adds to a run: the end-to-end tests' probe program and the
// round-trip benchmark program. The product itself passes none.
struct RunOptions {
  // Scripts added to our page's top frame after the shell's own, at document end.
  std::vector<std::string> page_scripts;
  // Wraps the dispatcher of the three commands, to answer commands of the program's own.
  std::function<shell::CommandDispatcher(shell::CommandDispatcher)> wrap_dispatcher;
};

// Start-up in order; returns the exit status (0 after the last window closed, 101 on a start-up
// failure, whose message has gone to standard error).
int run_with(shell::Shell &shell, const RunParts &parts, const RunOptions &options = {});

// The process entry: runs the real shell and ends the process with run_with's status.
[[noreturn]] void run(const RunOptions &options = {});

// main() of a program: answers --version, --help and wrong command lines, else run(options).
int program_main(int argc, char **argv, const RunOptions &options = {});

}  // namespace qvn::lib
