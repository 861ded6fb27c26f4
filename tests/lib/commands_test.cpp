// The dispatcher, the setup hook and the close handler against a double of the shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/shell_double.h"
#include "platform/native_event.h"

namespace qvn::lib {
namespace {

using qvn::testing::Answer;
using qvn::testing::FakeApp;
using qvn::testing::FakeWindow;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lambdas in kSources read these two at call time, so a test changes what a snapshot sees by
// assigning to them. They outlive a test, which is why SetUp puts them back.
uint64_t g_report_count = 0;
int32_t g_access_status = 1;
// The clock stands still at five seconds, so two snapshots taken in one test cannot differ by
// elapsed time.
const SnapshotSources kSources{
    .now = [] { return Instant{} + std::chrono::seconds(5); },
    .report_count = [] { return g_report_count; },
    .access_status = [] { return g_access_status; },
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_report_count = 0;
    g_access_status = 1;
    // The commands reach their state through the app, and it is the same pair of objects the tests
    // inspect directly.
    app.app_state = AppState{capture, dpi};
  }

  // Sends one request from the main window through the dispatcher and returns what the responder
  // was told. `handled` reports whether the name was known, not whether the command worked: bad
  // arguments give handled true with ok false.
  Answer call(std::string_view command, std::string_view args = "{}", bool *handled = nullptr) {
    Answer answer;
    shell::Responder responder = answer.responder();
    shell::InvokeRequest request{command, args, window, app};
    const bool h = dispatch_command(request, responder, kSources);
    if (handled) *handled = h;
    // As the shell does with a request nobody handled.
    if (!h) responder.reject(shell::json_string(shell::command_not_found(command)));
    return answer;
  }

  // Feeds one motion through the callback the native bridge uses, so points arrive by the real
  // path and are not pushed into the list. move(7, -3) reports position 107, 197 with deltas 7 and
  // -3.
  void move(int dx, int dy) {
    NativeMouseEvent event{};
    event.kind = static_cast<uint32_t>(NativeEventKind::Motion);
    event.x = 100 + dx;
    event.y = 200 + dy;
    event.dx = dx;
    event.dy = dy;
    native_mouse_callback(capture.get(), &event);
  }

  // The points are guarded by the lock, which is let go on return so that the next command can
  // take it.
  size_t pending_points() {
    std::lock_guard guard(capture->lock);
    return capture->inner.points.size();
  }

  std::shared_ptr<CaptureState> capture = std::make_shared<CaptureState>();
  std::shared_ptr<DpiState> dpi = std::make_shared<DpiState>();
  FakeApp app;
  // Must stay below `app`: members are initialised in order of declaration, and this reference is
  // obtained from it.
  FakeWindow &window = app.add_window("main");
};

TEST_F(CommandsTest, OnlyExactNamesAreHandled) {
  // Wrong case, stray blanks, a prefix and an empty name. The last entry gives its length because
  // "clear_capture" has 13 characters: the 14th is the NUL, and without the length the string
  // would end before it and be a valid name.
  const std::vector<std::string> names = {
      "Set_capture_enabled",
      "GET_CAPTURE_SNAPSHOT",
      "clear_capture ",
      " clear_capture",
      "clear",
      "get_capture_snapshot\n",
      "",
      std::string("clear_capture\0", 14),
  };
  // Bait for a command that runs by mistake: clearing would remove this point, and the arguments
  // below would switch capture off.
  move(1, 1);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    // Starts as true so that the check for false shows the dispatcher's answer was written here.
    bool handled = true;
    Answer answer = call(name, R"({"enabled":false})", &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(answer.calls, 1);  // only the shell's rejection
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, shell::json_string("Command " + name + " not found"));
  }
  EXPECT_TRUE(capture->enabled.load());
  EXPECT_EQ(pending_points(), 1u);
}

TEST_F(CommandsTest, SetCaptureEnabledStoresTheFlagAndClears) {
  // Capture starts enabled, so the four rounds cover a change to false, a repeat, a change to true
  // and another repeat.
  for (bool value : {false, false, true, true}) {
    SCOPED_TRACE(value);
    move(3, 4);
    bool handled = false;
    Answer answer = call("set_capture_enabled",
                         value ? R"({"enabled":true})" : R"({"enabled":false})", &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(capture->enabled.load(), value);
    // Clears even when the flag already had this value.
    EXPECT_EQ(pending_points(), 0u);
  }
}

TEST_F(CommandsTest, SetCaptureEnabledRejectsAnythingButABoolean) {
  // Nothing is converted to a boolean, not even 1, 0 or "true". The key is case-sensitive, and a
  // missing key, a document that is no object, cut-off JSON and empty text are refused under the
  // same prefix.
  const std::vector<std::string> bad = {
      R"({"enabled":"true"})",
      R"({"enabled":1})",
      R"({"enabled":0})",
      R"({"enabled":null})",
      R"({"enabled":[true]})",
      R"({"Enabled":true})",
      R"({})",
      R"([true])",
      R"(true)",
      R"({"enabled":tru)",
      R"()",
  };
  for (const std::string &args : bad) {
    SCOPED_TRACE(args);
    move(1, 2);
    // Rejected rounds leave their points behind, so the count carries over from one round to the
    // next and is read afresh each time.
    const size_t before = pending_points();
    bool handled = false;
    Answer answer = call("set_capture_enabled", args, &handled);
    EXPECT_TRUE(handled);
    // Fatal, because the parse below needs an answer to work on.
    ASSERT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.ok);
    const auto error = nlohmann::json::parse(answer.json);
    ASSERT_TRUE(error.is_string());
    EXPECT_THAT(error.get<std::string>(),
                StartsWith("invalid args `enabled` for command `set_capture_enabled`: "));
    // Some reason must follow the prefix; its wording is left open.
    EXPECT_GT(error.get<std::string>().size(),
              std::string("invalid args `enabled` for command `set_capture_enabled`: ").size());
    // The command did not run: nothing cleared, the flag unchanged.
    EXPECT_TRUE(capture->enabled.load());
    EXPECT_EQ(pending_points(), before);
  }
}

TEST_F(CommandsTest, ExtraArgumentKeysAreIgnored) {
  move(1, 1);
  Answer set = call("set_capture_enabled", R"({"enabled":false,"reason":"unload","n":[1,2]})");
  EXPECT_TRUE(set.ok);
  EXPECT_FALSE(capture->enabled.load());
  EXPECT_EQ(pending_points(), 0u);

  // The command above left capture off. The flag is set directly, so that clear_capture is the
  // only command at work in this half.
  capture->enabled.store(true);
  move(2, 2);
  Answer clear = call("clear_capture", R"({"all":true,"x":null})");
  EXPECT_TRUE(clear.ok);
  EXPECT_EQ(clear.json, "null");
  EXPECT_EQ(pending_points(), 0u);

  // A snapshot with odd arguments answers as one without.
  move(5, 6);
  // A snapshot drains the points, so the same move is made again before the second one. With the
  // clock and the report count fixed as well, the two answers can be compared as whole strings.
  Answer with_extra = call("get_capture_snapshot", R"({"since":17,"points":false})");
  move(5, 6);
  Answer plain = call("get_capture_snapshot", "{}");
  ASSERT_TRUE(with_extra.ok);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(with_extra.json, plain.json);
}

TEST_F(CommandsTest, ClearCaptureKeepsFlagsAndSignal) {
  // Both values would show a reset or a bump: the signal would turn to 0 or 4, and the flag back
  // to true.
  capture->clear_signal.store(3);
  capture->enabled.store(false);
  Answer answer = call("clear_capture");
  EXPECT_TRUE(answer.ok);
  EXPECT_FALSE(capture->enabled.load());
  EXPECT_EQ(capture->clear_signal.load(), 3u);
}

TEST_F(CommandsTest, SnapshotReadsTheCallingWindowAndTheBridge) {
  // The window reports physical pixels and the snapshot gives them divided by the scale: 2880 /
  // 2.0 = 1440 and 900 / 2.0 = 450.
  window.position = std::pair<int32_t, int32_t>{2880, 900};
  window.scale = 2.0;
  g_access_status = 2;
  dpi->publish_dpi(1600);
  move(7, -3);
  move(1, 1);
  Answer answer = call("get_capture_snapshot");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto snapshot = nlohmann::json::parse(answer.json);
  EXPECT_EQ(snapshot["window_x"], 1440);
  EXPECT_EQ(snapshot["window_y"], 450);
  EXPECT_EQ(snapshot["points"].size(), 2u);
  // Points come out oldest first, so index 0 is the first move.
  EXPECT_EQ(snapshot["points"][0]["dx"], 7);
  EXPECT_EQ(snapshot["capture_permission"], "denied");
  EXPECT_EQ(snapshot["dpi"], 1600);
  EXPECT_EQ(snapshot["coordinate_space"], "quartz");
  EXPECT_EQ(pending_points(), 0u);  // drained
}

TEST_F(CommandsTest, SnapshotFailureRejectsWithTheErrorAsAJsonString) {
  struct Case {
    bool position_fails;
    const char *expected;
  };
  // Only one query fails in each case, and the prefix of the message tells which one it was.
  const Case cases[] = {
      {true, "\"failed to read window position: window is not realized\""},
      {false, "\"failed to read window scale factor: window is closed\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    // Both arms name the full Result type because the conditional operator needs a common type for
    // an error and a value.
    window.position =
        c.position_fails ? Result<std::pair<int32_t, int32_t>>(make_error("window is not realized"))
                         : Result<std::pair<int32_t, int32_t>>(std::pair<int32_t, int32_t>{0, 0});
    window.scale =
        c.position_fails ? Result<double>(1.0) : Result<double>(make_error("window is closed"));
    move(1, 1);
    const size_t before = pending_points();
    bool handled = false;
    Answer answer = call("get_capture_snapshot", "{}", &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.expected);
    // The window must be read before the points are drained; in the other order a failed snapshot
    // would lose the movement recorded so far.
    EXPECT_EQ(pending_points(), before);  // nothing drained
  }
}

TEST_F(CommandsTest, MissingApplicationStateIsARejectionNotACrash) {
  // With the state gone the names are still known, so the requests count as handled. The arguments
  // used below are valid for set_capture_enabled, which leaves the missing state as the reason for
  // its rejection.
  app.app_state.reset();
  for (const char *name : {"set_capture_enabled", "get_capture_snapshot", "clear_capture"}) {
    bool handled = false;
    Answer answer = call(name, R"({"enabled":true})", &handled);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(answer.ok);
  }
}

TEST(CloseHandler, CloseRequestDisablesClearsAndStopsWithoutVeto) {
  auto capture = std::make_shared<CaptureState>();
  auto dpi = std::make_shared<DpiState>();
  FakeWindow window("main");
  window.on_window_event(make_close_handler(capture, dpi));
  NativeMouseEvent event{};
  event.kind = static_cast<uint32_t>(NativeEventKind::Motion);
  event.dx = 4;
  native_mouse_callback(capture.get(), &event);

  // Every other event leaves everything as it was.
  for (auto kind :
       {shell::WindowEventKind::Resized, shell::WindowEventKind::Moved,
        shell::WindowEventKind::Focused, shell::WindowEventKind::Unfocused,
        shell::WindowEventKind::ScaleFactorChanged, shell::WindowEventKind::Destroyed}) {
    // deliver returns whether a handler vetoed the event.
    EXPECT_FALSE(window.deliver(kind));
  }
  EXPECT_TRUE(capture->enabled.load());
  EXPECT_FALSE(dpi->stop.load());
  {
    // The inner scope releases the lock before the close request is delivered: the handler runs on
    // this thread and has to clear the points that this lock guards.
    std::lock_guard guard(capture->lock);
    EXPECT_EQ(capture->inner.points.size(), 1u);
  }

  EXPECT_FALSE(window.deliver(shell::WindowEventKind::CloseRequested));  // no veto
  EXPECT_FALSE(capture->enabled.load());
  EXPECT_TRUE(dpi->stop.load());
  std::lock_guard guard(capture->lock);
  EXPECT_TRUE(capture->inner.points.empty());
}

// Records which starter ran, in order, and lets either fail.
struct StarterLog {
  std::vector<std::string> calls;
  std::string capture_error;
  std::string dpi_error;

  // The lambdas keep a pointer to this log, so it must outlive the starters and any hook built
  // from them.
  ThreadStarters starters() {
    return ThreadStarters{
        [this](std::shared_ptr<CaptureState> s) -> Result<void> {
          // The call is recorded before a failure is returned, so a starter that fails still
          // appears in `calls`. A null state gets its own name, which lets the comparison of the
          // lists also prove that the state was passed on.
          calls.push_back(s ? "capture" : "capture(null)");
          if (!capture_error.empty()) return make_error(capture_error);
          return {};
        },
        [this](std::shared_ptr<DpiState> s) -> Result<void> {
          calls.push_back(s ? "dpi" : "dpi(null)");
          if (!dpi_error.empty()) return make_error(dpi_error);
          return {};
        },
        nullptr,  // no bridge to hand the window's scale to
    };
  }
};

TEST(SetupHook, AttachesTheCloseHandlerThenStartsCaptureThenDpi) {
  auto capture = std::make_shared<CaptureState>();
  auto dpi = std::make_shared<DpiState>();
  StarterLog log;
  FakeApp app;
  FakeWindow &main = app.add_window("main");
  Result<void> result = make_setup_hook(capture, dpi, log.starters())(app);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"capture", "dpi"}));
  ASSERT_EQ(main.handlers.size(), 1u);
  // Firing the attached handler shows that it is the close handler and that it holds this very
  // monitor state.
  main.deliver(shell::WindowEventKind::CloseRequested);
  EXPECT_TRUE(dpi->stop.load());
}

TEST(SetupHook, FailingCaptureThreadLeavesTheDpiMonitorUnstarted) {
  StarterLog log;
  log.capture_error =
      "failed to spawn macOS mouse capture thread: Resource temporarily unavailable";
  FakeApp app;
  app.add_window("main");
  Result<void> result = make_setup_hook(std::make_shared<CaptureState>(),
                                        std::make_shared<DpiState>(), log.starters())(app);
  ASSERT_FALSE(result.ok());
  // The starter's message comes through unchanged, with no prefix added by the hook.
  EXPECT_EQ(result.error(), log.capture_error);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"capture"}));
}

// The app has no window at all here, which does not keep the hook from going on to the starters.
TEST(SetupHook, FailingDpiMonitorFailsSetupAfterCaptureStarted) {
  StarterLog log;
  log.dpi_error = "failed to start HID DPI monitor: out of threads";
  FakeApp app;
  Result<void> result = make_setup_hook(std::make_shared<CaptureState>(),
                                        std::make_shared<DpiState>(), log.starters())(app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), log.dpi_error);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"capture", "dpi"}));
}

TEST(SetupHook, WithoutAMainWindowBothThreadsStartAndNoHandlerIsAttached) {
  auto capture = std::make_shared<CaptureState>();
  auto dpi = std::make_shared<DpiState>();
  StarterLog log;
  FakeApp app;
  // Differs from the expected label only in case, so it must not be taken for the main window.
  FakeWindow &other = app.add_window("Main");
  // The hook is a temporary and is gone after this statement, together with its copies of both
  // pointers. The use counts of 1 checked below rely on that.
  EXPECT_TRUE(make_setup_hook(capture, dpi, log.starters())(app).ok());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"capture", "dpi"}));
  EXPECT_TRUE(other.handlers.empty());
  // Only the close handler drops these references, and there is none.
  EXPECT_EQ(capture.use_count(), 1);
  EXPECT_EQ(dpi.use_count(), 1);
}

// The bridge gets the main window's scale before capture starts and each new one as the
// desktop's scale changes, so that pointer locations stay in the points the window is given in.
TEST(SetupHook, HandsTheMainWindowsScaleToTheBridgeAndFollowsIt) {
  StarterLog log;
  ThreadStarters starters = log.starters();
  // Scales go into the same list as the starters, so one comparison checks their order too.
  // std::to_string prints six decimals: 2.0 becomes "scale 2.000000".
  starters.window_scale = [&log](double scale) {
    log.calls.push_back("scale " + std::to_string(scale));
  };
  FakeApp app;
  FakeWindow &main = app.add_window("main");
  main.scale = 2.0;
  ASSERT_TRUE(
      make_setup_hook(std::make_shared<CaptureState>(), std::make_shared<DpiState>(), starters)(app)
          .ok());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"scale 2.000000", "capture", "dpi"}));

  struct Step {
    const char *name;
    Result<double> scale;
    shell::WindowEventKind event;
    std::vector<std::string> handed_on;
  };
  // The event triggers the hand-over, not a changed number: in the third step the scale goes from
  // 3.0 to 2.0, but Resized passes nothing on. A failed query makes no call, so the bridge is
  // given no substitute value.
  const Step steps[] = {
      {"the desktop's scale drops",
       1.0,
       shell::WindowEventKind::ScaleFactorChanged,
       {"scale 1.000000"}},
      {"and rises", 3.0, shell::WindowEventKind::ScaleFactorChanged, {"scale 3.000000"}},
      {"other events", 2.0, shell::WindowEventKind::Resized, {}},
      {"a failed query",
       make_error("window is closed"),
       shell::WindowEventKind::ScaleFactorChanged,
       {}},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    log.calls.clear();
    main.scale = step.scale;
    EXPECT_FALSE(main.deliver(step.event));
    // These arrive with the step's new scale already in place; reacting to either would add an
    // entry that `handed_on` does not have.
    for (shell::WindowEventKind other :
         {shell::WindowEventKind::Moved, shell::WindowEventKind::Focused}) {
      main.deliver(other);
    }
    EXPECT_EQ(log.calls, step.handed_on);
  }
}

}  // namespace
}  // namespace qvn::lib
