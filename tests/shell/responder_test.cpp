// The command channel's native end: every request is answered exactly once, and each invoke
// message reaches the dispatcher as the command and arguments the page sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace qvn::shell {
namespace {

struct Sink {
  std::vector<std::pair<bool, std::string>> answers;
  Responder make() {
    return Responder(
        [this](bool ok, std::string json) { answers.emplace_back(ok, std::move(json)); });
  }
};

TEST(Responder, FirstAnswerWinsLaterOnesAreIgnored) {
  Sink sink;
  {
    Responder r = sink.make();
    r.resolve("null");
    r.reject("\"late\"");
    r.resolve("1");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(sink.answers.size(), 1u);
  EXPECT_EQ(sink.answers[0], std::make_pair(true, std::string("null")));
}

TEST(Responder, DroppedUnansweredRejectsOnce) {
  Sink sink;
  {
    Responder r = sink.make();
    Responder moved = std::move(r);  // the moved-from one owes nothing
  }
  ASSERT_EQ(sink.answers.size(), 1u);
  EXPECT_FALSE(sink.answers[0].first);
  EXPECT_EQ(sink.answers[0].second, "\"command produced no response\"");

  // Assigning over an unanswered responder settles the old request first.
  Sink a, b;
  Responder ra = a.make();
  ra = b.make();
  EXPECT_EQ(a.answers.size(), 1u);
  ra.resolve("2");
  EXPECT_EQ(b.answers.size(), 1u);
}

TEST(JsonString, ReadsBackAsTheSameText) {
  for (const std::string &text :
       {std::string("Command x not found"), std::string("quote \" back \\ slash"),
        std::string("line\nbreak\ttab\x01"), std::string("\xe6\x8d\x95\xe8\x8e\xb7")}) {
    const std::string json = json_string(text);
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text) << json;
  }
  // Invalid UTF-8 still gives valid JSON.
  EXPECT_NO_THROW(nlohmann::json::parse(json_string("bad \xff byte")));
}

class TestWindow final : public Window {
 public:
  const std::string &label() const override { return label_; }
  Result<std::pair<int32_t, int32_t>> inner_position() const override {
    return std::pair<int32_t, int32_t>{0, 0};
  }
  Result<double> scale_factor() const override { return 1.0; }
  void on_window_event(WindowEventHandler) override {}

 private:
  std::string label_ = "main";
};

class TestShell final : public ShellCore<TestWindow> {
 public:
  TestShell() : ShellCore({}) {}
  RunOutcome run(const AppContext &) override { return {}; }
};

TEST(InvokeMessage, ReachesTheDispatcherAsSentOrIsNotFound) {
  struct Case {
    const char *name;
    std::string message;
    std::string command;  // as the dispatcher sees it
    std::string args;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      {"command with arguments", "{\"enabled\":true}\nset_capture_enabled", "set_capture_enabled",
       "{\"enabled\":true}", true, "\"handled\""},
      {"a line feed in the name", "[1]\nname\nwith a line feed", "name\nwith a line feed", "[1]",
       true, "\"handled\""},
      {"arguments holding escaped line feeds", "\"a\\nb\"\nx", "x", "\"a\\nb\"", true,
       "\"handled\""},
      {"unknown command", "{}\nClear_capture", "Clear_capture", "{}", false,
       "\"Command Clear_capture not found\""},
      {"no line feed", "set_capture_enabled", "", "{}", false, "\"Command  not found\""},
      {"empty", "", "", "{}", false, "\"Command  not found\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestShell shell;
    std::vector<std::pair<std::string, std::string>> seen;
    shell.set_command_dispatcher([&](InvokeRequest &request, Responder &responder) {
      seen.emplace_back(request.command, request.args_json);
      if (request.command == "Clear_capture" || request.command.empty()) return false;
      responder.resolve("\"handled\"");
      return true;
    });
    TestWindow window;
    Sink sink;
    Responder responder = sink.make();
    shell.dispatch_message(window, c.message, responder);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, c.command);
    EXPECT_EQ(seen[0].second, c.args);
    ASSERT_EQ(sink.answers.size(), 1u);
    EXPECT_EQ(sink.answers[0], std::make_pair(c.ok, c.answer));
  }
}

}  // namespace
}  // namespace qvn::shell
