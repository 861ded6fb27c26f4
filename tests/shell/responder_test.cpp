// The responder's promise: every request is answered exactly once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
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

}  // namespace
}  // namespace qvn::shell
