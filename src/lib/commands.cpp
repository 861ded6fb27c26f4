// The dispatcher, the setup hook and the close handler. All run on the shell's UI thread.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>

#include "engine/snapshot.h"
#include "lib/app.h"

namespace qvn::lib {
namespace {

// The JSON reader's own description without its "[json.exception.…] " tag.
std::string reader_reason(const nlohmann::json::exception &e) {
  // "[json.exception.type_error.302] type must be boolean, but is string" becomes "type must be
  // boolean, but is string". Text without the leading bracket or the closing "] " is returned
  // whole.
  std::string what = e.what();
  if (!what.empty() && what.front() == '[') {
    const size_t end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

// Malformed JSON, a missing key and a value of the wrong type all throw inside the try and come
// back as an error. There is no conversion to bool: 1 and "true" are refused.
Result<bool> read_enabled(std::string_view args_json) {
  try {
    const nlohmann::json args = nlohmann::json::parse(args_json);
    // Tested ahead of at(), so that [true] is reported as "expected an object of arguments, got
    // array".
    if (!args.is_object()) {
      return make_error("expected an object of arguments, got " + std::string(args.type_name()));
    }
    return args.at("enabled").get<bool>();
  } catch (const nlohmann::json::exception &e) {
    return make_error(reader_reason(e));
  }
}

void reject_text(shell::Responder &responder, std::string_view text) {
  responder.reject(shell::json_string(text));
}

// The window's scale now and after every change, as the shell reports it; a failed query hands
// on nothing.
void follow_window_scale(shell::Window &window, const std::function<void(double)> &sink) {
  // The sink is copied because the lambda lives on in the window's event handler after this
  // function returns. The window is held by reference and must outlive that handler.
  auto hand_on = [&window, sink] {
    if (Result<double> scale = window.scale_factor(); scale) sink(scale.value());
  };
  hand_on();
  window.on_window_event([hand_on](const shell::WindowEvent &event) {
    if (event.kind == shell::WindowEventKind::ScaleFactorChanged) hand_on();
    return false;
  });
}

}  // namespace

// False means the responder was not touched; true means it was resolved or rejected exactly once.
// Each failure branch returns at once to keep that so.
bool dispatch_command(shell::InvokeRequest &request, shell::Responder &responder,
                      const SnapshotSources &sources) {
  const std::string_view name = request.command;
  const bool set = name == kSetCaptureEnabled;
  const bool snapshot = name == kGetCaptureSnapshot;
  const bool clear = name == kClearCapture;
  if (!set && !snapshot && !clear) return false;

  // Looked up after the name check, so an unknown command stays unhandled even when no state is
  // registered.
  const AppState *app = request.app.state<AppState>();
  if (!app) {
    reject_text(responder, "application state is not registered");
    return true;
  }

  if (set) {
    // The arguments are read in full before the state changes, so a rejected call leaves capture
    // as it was.
    Result<bool> enabled = read_enabled(request.args_json);
    if (!enabled) {
      reject_text(responder, std::string("invalid args `enabled` for command `") +
                                 kSetCaptureEnabled + "`: " + enabled.error());
      return true;
    }
    app->capture_state->set_enabled(enabled.value());
    responder.resolve("null");
  } else if (snapshot) {
    // Position and scale are queried anew for each snapshot, so the result follows a window that
    // has moved or changed scale.
    const SnapshotInputs inputs = read_snapshot_inputs(sources, request.window.inner_position(),
                                                       request.window.scale_factor());
    Result<CaptureSnapshot> taken =
        take_capture_snapshot(inputs, *app->capture_state, *app->dpi_state);
    if (!taken) {
      reject_text(responder, taken.error());
      return true;
    }
    responder.resolve(encode_snapshot_json(taken.value()));
  } else {
    app->capture_state->clear();
    responder.resolve("null");
  }
  return true;
}

shell::CommandDispatcher make_command_dispatcher(SnapshotSources sources) {
  // The sources are captured by value, since the dispatcher is used after this function has
  // returned.
  return [sources](shell::InvokeRequest &request, shell::Responder &responder) {
    return dispatch_command(request, responder, sources);
  };
}

shell::WindowEventHandler make_close_handler(std::shared_ptr<CaptureState> capture,
                                             std::shared_ptr<DpiState> dpi) {
  // The handler owns a share of both states, which keeps them alive as long as it is attached.
  return [capture = std::move(capture), dpi = std::move(dpi)](const shell::WindowEvent &event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return false;
    capture->set_enabled(false);  // stores the flag, then clears
    // Only raises the flag; the close does not wait for the monitor, whose thread is detached.
    dpi->stop.store(true);
    return false;  // never veto: the window closes
  };
}

shell::SetupHook make_setup_hook(std::shared_ptr<CaptureState> capture,
                                 std::shared_ptr<DpiState> dpi, ThreadStarters starters) {
  return [capture = std::move(capture), dpi = std::move(dpi),
          starters = std::move(starters)](shell::AppHandle &app) -> Result<void> {
    // Without a window labelled "main" the program runs on without a close handler.
    if (shell::Window *main = app.get_window("main")) {
      // The handlers are attached before either thread starts. The pointers are passed as copies,
      // because the starters below still need them.
      main->on_window_event(make_close_handler(capture, dpi));
      if (starters.window_scale) follow_window_scale(*main, starters.window_scale);
    }
    // Both starters must be set, as calling an empty std::function throws; only window_scale is
    // tested first. A starter's error is returned unchanged as the hook's own.
    if (Result<void> started = starters.capture(capture); !started) return started;
    if (Result<void> started = starters.dpi(dpi); !started) return started;
    return {};
  };
}

}  // namespace qvn::lib
