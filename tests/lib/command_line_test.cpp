// The window program's command line: no arguments open the window; --help and --version
// answer and exit; anything else is a usage error that opens nothing.
#include "lib/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"

namespace qvn::lib {
namespace {

TEST(CommandLine, NoArgumentsOpenTheWindow) {
  const CommandLineOutcome outcome = read_command_line({});
  EXPECT_TRUE(outcome.open_window);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

TEST(CommandLine, VersionAndHelpAnswerWithoutOpeningTheWindow) {
  CommandLineOutcome outcome = read_command_line({"--version"});
  EXPECT_FALSE(outcome.open_window);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "quorvane (Ombrel Quorvane) " + std::string(kVersion) + "\n");
  EXPECT_EQ(outcome.err, "");

  outcome = read_command_line({"--help"});
  EXPECT_FALSE(outcome.open_window);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out.rfind("usage: quorvane [--help | --version]\n", 0), 0u) << outcome.out;
  // Says where to look further.
  EXPECT_NE(outcome.out.find("quorvane(1)"), std::string::npos);
  EXPECT_NE(outcome.out.find("70-quorvane.rules"), std::string::npos);
  EXPECT_EQ(outcome.err, "");
}

TEST(CommandLine, OtherArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-h"}, "quorvane: unknown option '-h' (see quorvane --help)\n"},
      {{"--verison"}, "quorvane: unknown option '--verison' (see quorvane --help)\n"},
      {{"session.replay"}, "quorvane: unknown option 'session.replay' (see quorvane --help)\n"},
      {{""}, "quorvane: unknown option '' (see quorvane --help)\n"},
      {{"--version", "--help"}, "quorvane: expects at most one option (see quorvane --help)\n"},
  };
  for (const Case &c : cases) {
    const CommandLineOutcome outcome = read_command_line(c.args);
    EXPECT_FALSE(outcome.open_window) << c.err;
    EXPECT_EQ(outcome.status, 2) << c.err;
    EXPECT_EQ(outcome.out, "") << c.err;
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
}  // namespace qvn::lib
