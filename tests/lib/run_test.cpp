// Start-up through `run_with` against a double of the shell: the order of registration, the
// state the commands reach, and the exit statuses and messages of the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "lib/app.h"
#include "lib/shell_double.h"

namespace qvn::lib {
namespace {

using qvn::testing::Answer;
using qvn::testing::FakeApp;

// Plays the shell's part: creates the configured windows, runs the setup hook, then serves the
// scripted commands before "the last window closes".
class FakeShell final : public shell::Shell {
 public:
  void manage(std::any state) override {
    calls.push_back("manage");
    // Stored in the application double, so the setup hook and the commands, which are both handed
    // `app`, reach the same state.
    app.app_state = std::move(state);
  }
  void set_setup_hook(shell::SetupHook hook) override {
    calls.push_back("setup");
    setup = std::move(hook);
  }
  void set_command_dispatcher(shell::CommandDispatcher d) override {
    calls.push_back("dispatcher");
    dispatcher = std::move(d);
  }
  // A start error returns before a window exists or the hook runs; a failing hook returns before a
  // command is served. The two give different statuses, which the failure test tells apart by
  // message.
  shell::RunOutcome run(const shell::AppContext &context) override {
    calls.push_back("run");
    if (!start_error.empty()) return {shell::RunOutcome::Status::StartFailed, start_error};
    // The windows must exist before the hook runs, since the hook can only find a window by label,
    // and attach a handler to it, once it is in `app`.
    for (const auto &w : context.windows) app.add_window(w.label);
    if (Result<void> r = setup(app); !r) return {shell::RunOutcome::Status::SetupFailed, r.error()};
    for (const auto &[name, args] : commands) {
      Answer answer;
      shell::Responder responder = answer.responder();
      shell::InvokeRequest request{name, args, *app.windows.at(0), app};
      // A false return means that the dispatcher does not know the name and has not answered, so
      // the shell's own rejection is sent here, once.
      if (!dispatcher(request, responder))
        responder.reject(shell::json_string(shell::command_not_found(name)));
      // The responder writes through a pointer to the local `answer`, so it must have answered by
      // now. Only a finished copy goes into the vector, whose growth would move an element that a
      // responder still pointed to.
      answers.push_back(answer);
    }
    // Closing comes after the last command, so the tests see the state as the close handler left
    // it. The context must configure at least one window.
    app.windows.at(0)->deliver(shell::WindowEventKind::CloseRequested);
    return {};
  }

  std::vector<std::string> calls;
  std::string start_error;
  std::vector<std::pair<std::string, std::string>> commands;
  std::vector<Answer> answers;
  shell::SetupHook setup;
  shell::CommandDispatcher dispatcher;
  FakeApp app;
};

// The smallest context the runs need: one window, labelled "main".
Result<shell::AppContext> test_context() {
  shell::AppContext context;
  shell::WindowConfig window;
  window.label = "main";
  context.windows.push_back(window);
  return context;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown has to put the previous one back before the
    // fixture is destroyed.
    previous_ = set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    parts.sources = SnapshotSources{
        .now = [] { return Instant{}; },
        .report_count = [] { return uint64_t{0}; },
        .access_status = [] { return int32_t{1}; },
    };
    parts.starters = ThreadStarters{
        [this](std::shared_ptr<CaptureState>) -> Result<void> {
          // Recorded before the scripted failure, so a test can see that the start was attempted
          // and that nothing was started after it.
          started.push_back("capture");
          if (!capture_error.empty()) return make_error(capture_error);
          return {};
        },
        [this](std::shared_ptr<DpiState> dpi) -> Result<void> {
          started.push_back("dpi");
          // Kept so that a test can check that the thread and the registered state share one
          // object.
          dpi_state = dpi;
          return {};
        },
        nullptr,  // no bridge to hand the window's scale to
    };
    parts.build_context = test_context;
  }
  void TearDown() override { set_log_sink(previous_); }

  std::vector<std::string> lines;
  std::vector<std::string> started;
  std::string capture_error;
  std::shared_ptr<DpiState> dpi_state;
  RunParts parts;
  FakeShell shell;

 private:
  LogSink previous_;
};

TEST_F(RunTest, RegistersInOrderServesCommandsAndEndsWithZero) {
  // The last name ends in a space. It must be refused, which shows that names are matched exactly,
  // and the space reappears in the message before "not found".
  shell.commands = {
      {"set_capture_enabled", R"({"enabled":false})"},
      {"get_capture_snapshot", "{}"},
      {"clear_capture", "{}"},
      {"get_capture_snapshot ", "{}"},
  };
  EXPECT_EQ(run_with(shell, parts), 0);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"manage", "setup", "dispatcher", "run"}));
  EXPECT_EQ(started, (std::vector<std::string>{"capture", "dpi"}));
  ASSERT_EQ(shell.answers.size(), 4u);
  EXPECT_TRUE(shell.answers[0].ok);
  EXPECT_TRUE(shell.answers[1].ok);
  EXPECT_TRUE(shell.answers[2].ok);
  EXPECT_FALSE(shell.answers[3].ok);
  EXPECT_EQ(shell.answers[3].json, "\"Command get_capture_snapshot  not found\"");
  // The state the commands reached is the one the close handler stopped.
  const AppState *state = shell.app.state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->dpi_state, dpi_state);
  EXPECT_TRUE(state->dpi_state->stop.load());
  EXPECT_FALSE(state->capture_state->enabled.load());
  EXPECT_TRUE(lines.empty());
}

TEST_F(RunTest, CaptureIsEnabledBeforeThePageAsks) {
  EXPECT_EQ(run_with(shell, parts), 0);
  // The close handler disabled it at the end; a run without a window close would keep it on.
  FakeShell quiet;
  // With no window labelled "main", the close that `run` delivers leaves capture enabled and the
  // DPI thread's stop flag unset.
  parts.build_context = [] {
    shell::AppContext context;
    shell::WindowConfig window;
    window.label = "other";
    context.windows.push_back(window);
    return Result<shell::AppContext>(context);
  };
  EXPECT_EQ(run_with(quiet, parts), 0);
  EXPECT_TRUE(quiet.app.state<AppState>()->capture_state->enabled.load());
  EXPECT_FALSE(quiet.app.state<AppState>()->dpi_state->stop.load());
}

TEST_F(RunTest, StartupFailuresExitWith101AndTheirMessage) {
  struct Case {
    const char *name;
    std::string start_error;
    std::string capture_error;
    bool context_fails;
    std::string line;
  };
  const Case cases[] = {
      {"no display", "cannot open display: :9", "", false,
       "error while running Quorvane: cannot open display: :9"},
      {"capture thread", "", "failed to spawn macOS mouse capture thread: no threads", false,
       "Failed to setup app: error encountered during setup hook: failed to spawn macOS mouse capture thread: "
       "no threads"},
      {"context", "", "", true, "generated application context failed during creation: bad icon"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture, so what the previous case logged and started is cleared first.
    lines.clear();
    started.clear();
    FakeShell failing;
    failing.start_error = c.start_error;
    capture_error = c.capture_error;
    // A copy, so that the failing context of one case does not carry over to the next.
    RunParts p = parts;
    if (c.context_fails)
      p.build_context = [] { return Result<shell::AppContext>(make_error("bad icon")); };
    EXPECT_EQ(run_with(failing, p), 101);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    if (!c.capture_error.empty()) {
      // A capture failure ends the setup: "dpi" must not follow.
      EXPECT_EQ(started, std::vector<std::string>{"capture"});
    }
  }
}

}  // namespace
}  // namespace qvn::lib
