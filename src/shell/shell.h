// The desktop web-view shell as the program sees it: one registered application state, a setup
// hook, a command dispatcher with a responder, window lookup by label, per-window event
// handlers, window position and scale-factor queries, and the event loop that serves the
// embedded page. shell/gtk/ (GTK and WebKitGTK) and shell/macos/ (AppKit and WKWebView) implement
// it; tests implement it as a double.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/app_context.h"
#include "shell/invoke_script.h"

namespace qvn::shell {

// The events a window reports to its handlers. Only CloseRequested can be vetoed.
enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Resized,
  Moved,
  Focused,
  Unfocused,
  ScaleFactorChanged,
};

struct WindowEvent {
  WindowEventKind kind;
};

// Returns true to veto a close request; ignored for every other event.
using WindowEventHandler = std::function<bool(const WindowEvent &)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string &label() const = 0;
  // Top-left corner of the content area on the desktop, in physical pixels.
  virtual Result<std::pair<int32_t, int32_t>> inner_position() const = 0;
  // Physical pixels per logical pixel.
  virtual Result<double> scale_factor() const = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
};

// The running application as hooks and commands see it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this exact label, or null.
  virtual Window *get_window(std::string_view label) = 0;
  // The registered application state, or null when none of type T was registered.
  template <class T>
  const T *state() const {
    return std::any_cast<T>(&state_value());
  }

 protected:
  virtual const std::any &state_value() const = 0;
};

// Answers one command request. The first resolve or reject is delivered; later calls are
// ignored. A request whose responder is dropped unanswered is rejected by the shell, so the
// page's promise always settles.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  explicit Responder(Sink sink);
  ~Responder();
  Responder(Responder &&) noexcept;
  Responder &operator=(Responder &&) noexcept;
  Responder(const Responder &) = delete;
  Responder &operator=(const Responder &) = delete;

  // `json` is one complete JSON text: the result value.
  void resolve(std::string json);
  // `json` is one complete JSON text: the error value the page's promise rejects with.
  void reject(std::string json);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

struct InvokeRequest {
  std::string_view command;
  std::string_view args_json;  // the page's argument object as JSON text
  Window &window;              // the window whose page sent the request
  AppHandle &app;
};

// Returns whether the command was handled. A handled request is answered through the
// responder (or the responder is moved out to answer later); an unhandled one is rejected by
// the shell with "Command {name} not found".
using CommandDispatcher = std::function<bool(InvokeRequest &request, Responder &responder)>;
using SetupHook = std::function<Result<void>(AppHandle &app)>;

// How the event loop ended.
struct RunOutcome {
  enum class Status {
    Ended,        // the last window closed
    StartFailed,  // the shell could not start (no display, no window)
    SetupFailed,  // the setup hook returned an error
  };
  Status status = Status::Ended;
  std::string error;  // the shell's description, or the setup hook's error text
};

// Raw device events never reach the event loop: neither GTK nor AppKit delivers them unless a
// program selects them, and no shell does (pointer input comes only through the capture bridge).
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void manage(std::any state) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  virtual void set_command_dispatcher(CommandDispatcher dispatcher) = 0;
  // Creates the configured windows, runs the setup hook, then serves commands until the last
  // window has closed. Runs on the calling thread.
  virtual RunOutcome run(const AppContext &context) = 0;
};

// The rejection text of a request that no dispatcher handled.
std::string command_not_found(std::string_view name);

// The JSON text of a string value: quotes, backslashes and control characters escaped.
std::string json_string(std::string_view text);

// What every web-view shell does alike: keeps the registered state, the setup hook, the
// dispatcher and the page scripts; finds its windows by label; hands a page's invoke message to
// the dispatcher and rejects what nobody handled. `WindowT` is the shell's own window type.
template <class WindowT>
class ShellCore : public Shell, public AppHandle {
 public:
  explicit ShellCore(std::vector<std::string> page_scripts)
      : page_scripts_(std::move(page_scripts)) {}

  void manage(std::any state) override { state_ = std::move(state); }
  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_dispatcher(CommandDispatcher dispatcher) override {
    dispatcher_ = std::move(dispatcher);
  }
  const std::vector<std::string> &page_scripts() const { return page_scripts_; }

  Window *get_window(std::string_view label) override {
    for (auto &w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  // Hands one invoke message from `window`'s page to the dispatcher.
  void dispatch_message(WindowT &window, std::string_view message, Responder &responder) {
    const InvokeMessage call = parse_invoke_message(message);
    InvokeRequest request{call.command, call.args_json, window, *this};
    const bool handled = dispatcher_ && dispatcher_(request, responder);
    if (!handled) responder.reject(json_string(command_not_found(call.command)));
  }

 protected:
  const std::any &state_value() const override { return state_; }

  std::any state_;
  SetupHook setup_;
  CommandDispatcher dispatcher_;
  std::vector<std::unique_ptr<WindowT>> windows_;
  int open_windows_ = 0;

 private:
  std::vector<std::string> page_scripts_;
};

}  // namespace qvn::shell
