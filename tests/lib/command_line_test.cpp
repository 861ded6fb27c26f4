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

// One outcome variable serves both options, so each assignment has to replace all four fields; the
// error text is checked again after the second call.
TEST(CommandLine, VersionAndHelpAnswerWithoutOpeningTheWindow) {
  CommandLineOutcome outcome = read_command_line({"--version"});
  EXPECT_FALSE(outcome.open_window);
  EXPECT_EQ(outcome.status, 0);
  // The version is joined in from kVersion, so a new version needs no edit here, while the words
  // around it and the closing newline are fixed.
  EXPECT_EQ(outcome.out, "quorvane (Ombrel Quorvane) " + std::string(kVersion) + "\n");
  EXPECT_EQ(outcome.err, "");

  outcome = read_command_line({"--help"});
  EXPECT_FALSE(outcome.open_window);
  EXPECT_EQ(outcome.status, 0);
  // rfind with a start position of 0 can match only at index 0, which makes this a prefix test:
  // the help text below the usage line may change freely.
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
  // A near miss such as '--verison' is quoted back, not guessed at, and an empty string counts as
  // an argument. In the last row both options are known, so it is their number that is refused.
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

// Launch Services' process serial number is dropped on macOS, and only there; what the user
// typed around it is read as always.
TEST(CommandLine, ProcessSerialNumbersAreDroppedOnMacosOnly) {
  struct Case {
    std::vector<std::string_view> args;
    bool macos;
    bool open_window;
    int status;
    std::string out_start;
  };
  // Dropping comes before counting: '-psn_0_1234567 --version' leaves one option and prints the
  // version, and two serial numbers leave none, which opens the window. The last row repeats the
  // first without macOS and is a usage error.
  const std::vector<Case> cases = {
      {{"-psn_0_1234567"}, true, true, 0, ""},
      {{"-psn_0_1234567", "-psn_0_89"}, true, true, 0, ""},
      {{"-psn_0_1234567", "--version"}, true, false, 0, "quorvane (Ombrel Quorvane) "},
      {{"--version", "-psn_0_1234567"}, true, false, 0, "quorvane (Ombrel Quorvane) "},
      {{"-psn_0_1234567", "--bogus"}, true, false, 2, ""},
      {{"-psn"}, true, false, 2, ""},  // not a serial number
      {{"--psn_0_1"}, true, false, 2, ""},
      {{"-psn_0_1234567"}, false, false, 2, ""},
  };
  for (const Case &c : cases) {
    // front() needs at least one argument in each row.
    const std::string label = std::string(c.args.front()) + (c.macos ? " (macOS)" : " (other)");
    const CommandLineOutcome outcome = read_command_line(c.args, c.macos);
    EXPECT_EQ(outcome.open_window, c.open_window) << label;
    EXPECT_EQ(outcome.status, c.status) << label;
    // An empty out_start matches at 0 whatever was printed, so those rows are decided by
    // open_window and status.
    EXPECT_EQ(outcome.out.rfind(c.out_start, 0), 0u) << label << ": " << outcome.out;
  }
}

}  // namespace
}  // namespace qvn::lib
