// A test double of the shell's window and application handle: scripted window queries, the
// handlers the program attaches, and the registered application state.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace qvn::testing {

class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string &label() const override { return label_; }
  Result<std::pair<int32_t, int32_t>> inner_position() const override { return position; }
  Result<double> scale_factor() const override { return scale; }
  void on_window_event(shell::WindowEventHandler handler) override {
    handlers.push_back(std::move(handler));
  }

  // Delivers one event to every handler, as the shell does; true when any handler vetoed.
  bool deliver(shell::WindowEventKind kind) {
    bool veto = false;
    for (auto &h : handlers) veto = h(shell::WindowEvent{kind}) || veto;
    return veto;
  }

  Result<std::pair<int32_t, int32_t>> position{std::pair<int32_t, int32_t>{0, 0}};
  Result<double> scale{1.0};
  std::vector<shell::WindowEventHandler> handlers;

 private:
  std::string label_;
};

class FakeApp final : public shell::AppHandle {
 public:
  shell::Window *get_window(std::string_view label) override {
    for (auto &w : windows) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }
  FakeWindow &add_window(std::string label) {
    windows.push_back(std::make_unique<FakeWindow>(std::move(label)));
    return *windows.back();
  }

  std::any app_state;
  std::vector<std::unique_ptr<FakeWindow>> windows;

 protected:
  const std::any &state_value() const override { return app_state; }
};

// What a responder delivered: nothing yet, or one answer.
struct Answer {
  int calls = 0;
  bool ok = false;
  std::string json;

  shell::Responder responder() {
    return shell::Responder([this](bool answer_ok, std::string answer_json) {
      ++calls;
      ok = answer_ok;
      json = std::move(answer_json);
    });
  }
};

}  // namespace qvn::testing
