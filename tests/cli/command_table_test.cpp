// Every command's table against what is made from it and what is written by hand beside it:
// the help, the manual page (from the packaging template), the README's command reference, and
// the examples, which must parse.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/commands.h"

namespace {

using namespace qvn::cli;

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text from `begin` up to `end` (or the text's end); empty when `begin` is missing.
std::string between(const std::string &text, const std::string &begin, const std::string &end) {
  const size_t a = text.find(begin);
  if (a == std::string::npos) return "";
  const size_t b = text.find(end, a + begin.size());
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Runs of white space as one space, so that a line wrapped in the README still matches.
std::string squeeze(const std::string &text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

const std::string kReadmeBegin = "<!-- quorvane-cli reference: begin";
const std::string kReadmeEnd = "<!-- quorvane-cli reference: end";

TEST(CommandTable, HelpManualAndReadmeSayWhatTheTableSays) {
  const std::vector<const Command *> &commands = all_commands();
  const std::string manual =
      render_manual(read_file(QVN_SOURCE_DIR "/packaging/quorvane-cli.1.in"), commands);
  const std::string readme =
      squeeze(between(read_file(QVN_SOURCE_DIR "/README.md"), kReadmeBegin, kReadmeEnd));
  ASSERT_FALSE(readme.empty()) << "README.md lacks the command reference's mark '" << kReadmeBegin
                               << "'";
  const std::string top = render_top_help(commands);
  for (const Command *c : commands) {
    SCOPED_TRACE(c->name);
    EXPECT_NE(top.find("\n  " + c->name + " "), std::string::npos) << top;
    const std::string help = render_help(*c);
    EXPECT_EQ(help.rfind("usage: quorvane-cli " + c->name, 0), 0u) << help;
    std::string entry = between(manual, ".SS " + roff_text(c->name) + "\n", "\n.SS ");
    entry = entry.substr(0, entry.find("\n.SH "));
    ASSERT_FALSE(entry.empty()) << "the manual has no entry for " << c->name;
    const std::string usage = "quorvane-cli " + synopsis(*c);
    EXPECT_NE(readme.find(usage), std::string::npos)
        << "README.md's command reference lacks the usage line, or has an old one: " << usage;
    for (const OptionInfo &o : c->options) {
      EXPECT_NE(help.find("\n  " + o.name), std::string::npos) << o.name << " in\n" << help;
      EXPECT_NE(entry.find(".TP\n\\fB" + roff_text(o.name) + "\\fR"), std::string::npos)
          << o.name << " in\n"
          << entry;
      if (!o.fallback.empty()) {
        EXPECT_NE(squeeze(help).find("(default: " + o.fallback + ")"), std::string::npos) << o.name;
      }
    }
    EXPECT_FALSE(c->examples.empty());
    for (const Example &e : c->examples) {
      ASSERT_FALSE(e.args.empty());
      EXPECT_EQ(e.args[0], c->name);
      const std::vector<std::string> args(e.args.begin() + 1, e.args.end());
      const auto run = c->parse(args);
      EXPECT_TRUE(run) << "example '" << e.meaning << "': " << run.error();
      EXPECT_NE(manual.find(roff_text(e.meaning)), std::string::npos) << e.meaning;
    }
  }
  // The marks are all replaced, and nothing of the template is lost.
  EXPECT_EQ(manual.find("generated:"), std::string::npos);
  EXPECT_NE(manual.find(".SH EXIT STATUS"), std::string::npos);
}

// The parser itself, on one table that has every kind of option and argument.
TEST(CommandTable, OneParserForEveryForm) {
  const std::vector<OptionInfo> options = {
      {"--json", "", "flag", "", false},
      {"--seconds", "N", "value", "", false},
      {"--out", "FILE", "required value", "", true},
  };
  const ArgumentsInfo arguments{"HEX...", "reports", 1, 2};
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
    std::vector<std::pair<size_t, std::string>> options;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {{"--out", "a", "00"}, "", {{2, "a"}}, {"00"}},
      {{"--out=a", "--seconds=", "00", "11"}, "", {{2, "a"}, {1, ""}}, {"00", "11"}},
      {{"--out=a=b", "--json", "00"}, "", {{2, "a=b"}, {0, ""}}, {"00"}},
      // A value is the next argument whatever it looks like; "--" ends the options.
      {{"--seconds", "-3", "--out", "--json", "--", "--x"},
       "",
       {{1, "-3"}, {2, "--json"}},
       {"--x"}},
      {{"--out", "a", "-"}, "", {{2, "a"}}, {"-"}},
      {{"--out", "a", "00", "--seconds"}, "--seconds needs a value", {}, {}},
      {{"--json=yes", "--out", "a", "00"}, "--json takes no value", {}, {}},
      {{"--out", "a", "--all", "00"}, "unknown option '--all'", {}, {}},
      {{"--out", "a", "-x"}, "unknown option '-x'", {}, {}},
      {{"--out", "a", "00", "11", "22"}, "unexpected argument '22'", {}, {}},
      {{"00"}, "--out FILE is required", {}, {}},
      {{"--out", "a"}, "missing HEX...", {}, {}},
  };
  for (const Case &c : cases) {
    const auto split = split_arguments(options, arguments, c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (!c.error.empty()) {
      ASSERT_FALSE(split);
      EXPECT_EQ(split.error(), c.error);
      continue;
    }
    ASSERT_TRUE(split) << split.error();
    EXPECT_EQ(split.value().options, c.options);
    EXPECT_EQ(split.value().arguments, c.arguments);
  }
  // A command without arguments refuses any.
  const auto none = split_arguments(options, std::nullopt, {"--out", "a", "file"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "unexpected argument 'file'");
}

}  // namespace
