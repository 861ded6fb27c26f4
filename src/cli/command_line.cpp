/*
 * Turns Command tables into everything the command line needs: split arguments, help pages, manual
 * source and the run itself. run_command picks the command by its first word, answers help
 * requests, then calls the command's parse and runs the callable that comes back. Parsing rests on
 * split_arguments and the value parsers, which report bad input as an error result; run_command
 * prints a parse error through usage_error with status 2, while an exception during the run ends
 * in failure with status 1. Help and manual share the same option and summary wording, so the two
 * cannot drift apart.
 */
#include "cli/command_line.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>

#include "common/identity.h"
#include "diagnostics/diagnostics.h"

namespace qvn::cli {

namespace {

constexpr size_t kWidth = 80;  // help lines, terminal-wide

bool is_help(const std::string &arg) { return arg == "--help" || arg == "-h"; }

std::string option_form(const OptionInfo &o) {
  return o.value.empty() ? o.name : o.name + " " + o.value;
}

// The units (words, or whole options of a synopsis) wrapped into lines of at most kWidth, each
// after `indent` spaces (the first line's indent is the caller's: `first` columns are used).
std::string wrap_units(const std::vector<std::string> &units, size_t indent, size_t first) {
  std::string out;
  size_t column = first;
  bool line_start = true;
  for (const std::string &word : units) {
    // The 1 is the space before the word. At column 76 a word of three letters ends at 80 and
    // fits, while one of four would reach 81 and moves down. A unit too wide for any line is still
    // placed whole, since a line that has just started is not broken again.
    if (!line_start && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
  }
  return out;
}

std::string wrap(const std::string &text, size_t indent, size_t first) {
  // Reading by words folds runs of spaces and line breaks into single spaces, so the layout of the
  // source text is lost on purpose.
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return wrap_units(words, indent, first);
}

// The synopsis in units that a line break must not split.
std::vector<std::string> synopsis_units(const Command &command) {
  std::vector<std::string> units{command.name};
  for (const OptionInfo &o : command.options) {
    units.push_back(o.required ? option_form(o) : "[" + option_form(o) + "]");
  }
  if (command.arguments) units.push_back(command.arguments->form);
  return units;
}

// The summary as a sentence of its own.
std::string sentence(const std::string &summary) {
  std::string text = summary + ".";
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for bytes beyond ASCII.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// The meaning with its default, as both the help and the manual say it.
std::string option_meaning(const OptionInfo &o) {
  std::string text = o.meaning;
  if (o.required) text += " (required)";
  if (!o.fallback.empty()) text += " (default: " + o.fallback + ")";
  return text;
}

// An example's arguments as a shell line: quoted where a word holds a space or is empty.
std::string shell_line(const std::vector<std::string> &args) {
  std::string line = "quorvane-cli";
  for (const std::string &a : args) {
    line += ' ';
    line += a.empty() || a.find_first_of(" \t'\"$") != std::string::npos ? "\"" + a + "\"" : a;
  }
  return line;
}

// Answers a pointer into the caller's vector, or null when no name matches exactly.
// split_arguments subtracts data() from it to get the index, so the vector must not be copied or
// changed in between.
const OptionInfo *find_option(const std::vector<OptionInfo> &options, const std::string &name) {
  for (const OptionInfo &o : options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

}  // namespace

// ---- the parser ----

bool asks_for_help(const std::vector<std::string> &args) {
  // A help flag counts anywhere before "--". run_command asks this before it parses, so help is
  // shown even when a required option is missing or another one is wrong.
  for (const std::string &a : args) {
    if (a == "--") return false;
    if (is_help(a)) return true;
  }
  return false;
}

// Answers the options as pairs of index and value in the order given, with repeats kept, and the
// plain arguments apart. The values are not judged here; the first fault in the form of the line
// ends the split with an error.
Result<SplitArguments> split_arguments(const std::vector<OptionInfo> &options,
                                       const std::optional<ArgumentsInfo> &arguments,
                                       const std::vector<std::string> &args) {
  SplitArguments split;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (!options_end && a == "--") {
      options_end = true;
      continue;
    }
    // After "--" every word is a plain argument. Before it, so are an empty word and a lone "-",
    // while "-5" is looked up as an option.
    if (options_end || a.size() < 2 || a[0] != '-') {
      const size_t most = arguments ? arguments->max : 0;
      if (split.arguments.size() >= most) return make_error("unexpected argument '" + a + "'");
      split.arguments.push_back(a);
      continue;
    }
    // The split is at the first equals sign, so "--device=a=b" gives the value "a=b". Without one,
    // equals is npos and substr takes the whole word as the name.
    const size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    const OptionInfo *option = find_option(options, name);
    if (option == nullptr) return make_error("unknown option '" + name + "'");
    const auto index = static_cast<size_t>(option - options.data());
    if (option->value.empty()) {
      if (equals != std::string::npos) return make_error(name + " takes no value");
      split.options.emplace_back(index, "");
    } else if (equals != std::string::npos) {
      split.options.emplace_back(index, a.substr(equals + 1));
    } else {
      if (i + 1 >= args.size()) return make_error(name + " needs a value");
      // The next word is taken as it stands, even if it starts with a dash, and the increment
      // keeps the loop from reading it again.
      split.options.emplace_back(index, args[++i]);
    }
  }
  // Checked after the whole line has been read, since a required option may stand anywhere in it.
  for (size_t index = 0; index < options.size(); ++index) {
    if (!options[index].required) continue;
    bool given = false;
    for (const auto &o : split.options) given = given || o.first == index;
    if (!given) return make_error(option_form(options[index]) + " is required");
  }
  if (arguments && split.arguments.size() < arguments->min) {
    return make_error("missing " + arguments->form);
  }
  return split;
}

// ---- values ----

Result<double> parse_seconds(const std::string &value) {
  char *end = nullptr;
  errno = 0;
  const double seconds = std::strtod(value.c_str(), &end);
  // An empty string needs its own test: strtod stops at once and *end is then the terminator, as
  // after a full parse. The negated comparison also turns away NaN, which compares false with
  // everything. The upper limit of 1e7 seconds is 1e16 nanoseconds, well inside a signed 64-bit
  // clock count.
  if (value.empty() || *end != '\0' || errno != 0 || !(seconds > 0.0) || seconds > 1e7) {
    return make_error("--seconds needs a positive number of seconds, got '" + value + "'");
  }
  return seconds;
}

Result<double> parse_threshold_ms(const std::string &value) {
  char *end = nullptr;
  const double ms = std::strtod(value.c_str(), &end);
  // NaN fails the negated comparison and infinity the upper limit, so a finite number above 0 and
  // up to 10000 gets through.
  if (value.empty() || *end != '\0' || !(ms > 0.0) || ms > 10000) {
    return make_error("--threshold needs milliseconds above 0 and up to 10000, got '" + value +
                      "'");
  }
  return ms;
}

Result<Length> parse_length(const std::string &value) {
  const auto inches = diagnostics::parse_length_inches(value.c_str());
  if (!inches) {
    return make_error(
        "--distance needs a length from 1mm to 1000cm such as 10cm, 100mm or 4in, got '" + value +
        "'");
  }
  // The text as typed is kept beside the inches.
  return Length{*inches, value};
}

Result<report_html::Language> parse_page_language(const std::string &value) {
  // Only the two names the help gives, although the page's own reader takes locales too.
  const auto language =
      value == "en" || value == "zh" ? report_html::parse_language(value) : std::nullopt;
  if (!language) return make_error("--lang needs en or zh, got '" + value + "'");
  return *language;
}

Result<long> parse_count(const std::string &name, const std::string &value, long lo, long hi,
                         const std::string &what) {
  char *end = nullptr;
  errno = 0;
  // Base 10 is fixed, so "010" is ten and "0x10" fails at the x. On overflow strtol answers the
  // nearest limit of long, which could lie within lo and hi; errno is what tells it apart.
  const long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) {
    return make_error(name + " needs a number of " + what + " from " + std::to_string(lo) + " to " +
                      std::to_string(hi) + ", got '" + value + "'");
  }
  return n;
}

std::string number_text(double value) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros: 8.0 becomes "8" and 2.5 stays "2.5".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// ---- help ----

std::string synopsis(const Command &command) {
  std::string line;
  for (const std::string &unit : synopsis_units(command)) line += (line.empty() ? "" : " ") + unit;
  return line;
}

std::string render_help(const Command &command) {
  std::string usage = "usage: quorvane-cli ";
  // Continued lines start under the first unit after the command name. The usage text is 20
  // columns wide, so for "clicks" the indent is 20 + 6 + 1 = 27.
  std::string out =
      usage +
      wrap_units(synopsis_units(command), usage.size() + command.name.size() + 1, usage.size()) +
      "\n\n";
  out += wrap(sentence(command.summary), 0, 0) + "\n";
  for (const Block &b : command.description) {
    if (b.term.empty()) {
      out += "\n" + wrap(b.text, 0, 0) + "\n";
    } else {
      out += "  " + b.term + "\n      " + wrap(b.text, 6, 6) + "\n";
    }
  }
  size_t column = 0;
  for (const OptionInfo &o : command.options) column = std::max(column, option_form(o).size());
  if (command.arguments) column = std::max(column, command.arguments->form.size());
  // Two spaces before the widest form and two after it. With a widest form of 12 columns the
  // meanings start at 16; a form of 4 is padded by 12 - 4 + 2 = 10 and ends at the same column.
  const size_t indent = 2 + column + 2;
  const auto entry = [&](const std::string &form, const std::string &meaning) {
    out += "  " + form + std::string(column - form.size() + 2, ' ') +
           wrap(meaning, indent, indent) + "\n";
  };
  if (command.arguments || !command.options.empty()) out += "\n";
  if (command.arguments) entry(command.arguments->form, command.arguments->meaning);
  for (const OptionInfo &o : command.options) entry(option_form(o), option_meaning(o));
  if (!command.examples.empty()) out += "\nexamples:\n";
  for (const Example &e : command.examples) {
    out += "  " + shell_line(e.args) + "\n      " + wrap(e.meaning, 6, 6) + "\n";
  }
  return out;
}

std::string render_top_help(const std::vector<const Command *> &commands) {
  std::string out =
      "usage: quorvane-cli <command> [options]\n"
      "       quorvane-cli help <command> | --help | --version\n"
      "\n"
      "The Quorvane engine in a terminal.\n"
      "\n"
      "commands:\n";
  size_t column = 0;
  for (const Command *c : commands) column = std::max(column, c->name.size());
  for (const Command *c : commands) {
    out += "  " + c->name + std::string(column - c->name.size() + 2, ' ') +
           wrap(c->summary, column + 4, column + 4) + "\n";
  }
  out +=
      "\n"
      "`quorvane-cli help <command>` or `quorvane-cli <command> --help` describes each command;\n"
      "quorvane-cli(1) has the whole manual. Exit status: 0 the command did its job, 1 it could\n"
      "not (nothing read, no port found, the machine or a file failed), 2 a wrong command line.\n"
      "A run longer than two seconds shows its progress on standard error when that is a\n"
      "terminal.\n";
  return out;
}

// ---- the manual ----

std::string roff_text(const std::string &text) {
  // Works on raw text, so it must run before any font or break escapes are added, or their
  // backslashes would be escaped too. Hyphens are written as \- so that option names keep a plain
  // minus that can be copied and searched.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A line that starts with a period or an apostrophe would be read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

namespace {

// A term that may be longer than a line (a line of JSON), with break points after its commas.
std::string roff_breakable(const std::string &term) {
  std::string out;
  // The text is escaped first and the break points added after, so that the \: stays an escape and
  // is not printed.
  for (char c : roff_text(term)) {
    out += c;
    if (c == ',') out += "\\:";
  }
  return out;
}

// An option and its value, kept on one line (`space` between them: "\\~" unbreakable).
std::string roff_option(const OptionInfo &o, const char *space = " ") {
  std::string text = "\\fB" + roff_text(o.name) + "\\fR";
  // The brackets make a std::string first; without them two character pointers would be added,
  // which does not compile.
  if (!o.value.empty()) text += space + ("\\fI" + roff_text(o.value) + "\\fR");
  return text;
}

// The synopsis macros of groff's man extensions: a long synopsis wraps under itself.
std::string roff_synopsis(const Command &command) {
  std::string line;
  for (const OptionInfo &o : command.options) {
    if (!line.empty()) line += ' ';
    line += o.required ? roff_option(o, "\\~") : "[" + roff_option(o, "\\~") + "]";
  }
  if (command.arguments) {
    if (!line.empty()) line += ' ';
    line += "\\fI" + roff_text(command.arguments->form) + "\\fR";
  }
  return ".SY \"quorvane\\-cli " + roff_text(command.name) + "\"\n" + line + "\n.YS\n";
}

std::string manual_synopsis(const std::vector<const Command *> &commands) {
  std::string out;
  for (const Command *c : commands) out += roff_synopsis(*c);
  return out;
}

std::string manual_commands(const std::vector<const Command *> &commands) {
  std::string out;
  for (const Command *c : commands) {
    out += ".SS " + roff_text(c->name) + "\n";
    out += roff_synopsis(*c) + ".PP\n" + roff_text(sentence(c->summary)) + "\n";
    for (const Block &b : c->description) {
      if (b.term.empty()) {
        out += ".PP\n" + roff_text(b.text) + "\n";
      } else {
        // Ragged right: a term broken at its commas has no spaces to stretch.
        out += ".TP\n.na\n\\fB" + roff_breakable(b.term) + "\\fR\n" + roff_text(b.text) + "\n.ad\n";
      }
    }
    if (c->arguments) {
      out += ".TP\n\\fI" + roff_text(c->arguments->form) + "\\fR\n" +
             roff_text(c->arguments->meaning) + "\n";
    }
    for (const OptionInfo &o : c->options) {
      out += ".TP\n" + roff_option(o) + "\n" + roff_text(option_meaning(o)) + "\n";
    }
  }
  return out;
}

std::string manual_examples(const std::vector<const Command *> &commands) {
  std::string out;
  for (const Command *c : commands) {
    for (const Example &e : c->examples) {
      out += ".PP\n" + roff_text(e.meaning) + ":\n.RS\n.EX\n$ " + roff_text(shell_line(e.args)) +
             "\n.EE\n.RE\n";
    }
  }
  return out;
}

}  // namespace

std::string render_manual(const std::string &tmpl, const std::vector<const Command *> &commands) {
  std::istringstream in(tmpl);
  std::string out, line;
  while (std::getline(in, line)) {
    // A marker must match its whole line exactly to be replaced; a line that differs even by a
    // trailing space is copied as ordinary text.
    if (line == ".\\\" generated: synopsis") {
      out += manual_synopsis(commands);
    } else if (line == ".\\\" generated: commands") {
      out += manual_commands(commands);
    } else if (line == ".\\\" generated: examples") {
      out += manual_examples(commands);
    } else {
      out += line + "\n";
    }
  }
  return out;
}

// ---- running ----

int usage_error(const std::string &command, const std::string &message) {
  // Standard output is flushed first so that what was already printed comes before the message
  // when both streams go to one place.
  std::fflush(stdout);
  const std::string name = command.empty() ? "quorvane-cli" : "quorvane-cli " + command;
  std::fprintf(stderr, "%s: %s (see %s --help)\n", name.c_str(), message.c_str(), name.c_str());
  return 2;
}

int failure(const std::string &command, const std::string &message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quorvane-cli %s: %s\n", command.c_str(), message.c_str());
  return 1;
}

int run_command(const std::vector<const Command *> &commands,
                const std::vector<std::string> &argv) {
  const auto find = [&](const std::string &name) -> const Command * {
    for (const Command *c : commands) {
      if (c->name == name) return c;
    }
    return nullptr;
  };
  // Without a command the help is an error reply, on standard error with status 2; when asked for,
  // it goes to standard output with status 0.
  if (argv.empty()) {
    std::fputs(render_top_help(commands).c_str(), stderr);
    return 2;
  }
  const std::string &name = argv[0];
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (is_help(name) || (name == "help" && args.empty())) {
    std::fputs(render_top_help(commands).c_str(), stdout);
    return 0;
  }
  if (name == "help") {
    if (args.size() > 1)
      return usage_error("", "help takes one command, got " + std::to_string(args.size()));
    const Command *command = find(args[0]);
    if (command == nullptr) return usage_error("", "unknown command '" + args[0] + "'");
    std::fputs(render_help(*command).c_str(), stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("quorvane-cli (%s) %s\n", kProductName, kVersion);
    return 0;
  }
  const Command *command = find(name);
  if (command == nullptr) return usage_error("", "unknown command '" + name + "'");
  if (asks_for_help(args)) {
    std::fputs(render_help(*command).c_str(), stdout);
    return 0;
  }
  // Parsing only yields a callable, so a wrong command line is reported before any of the
  // command's own work begins. Calling it gives the exit status.
  auto run = command->parse(args);
  if (!run) return usage_error(command->name, run.error());
  try {
    return run.value()();
  } catch (const std::exception &e) {
    // Unwinding has closed the command's output file and removed its temporary.
    const bool memory = dynamic_cast<const std::bad_alloc *>(&e) != nullptr;
    // The exception is caught by its base class, and the cast singles out bad_alloc, whose what()
    // text says little to a user.
    return failure(command->name, std::string("stopped by an error: ") +
                                      (memory ? "out of memory" : e.what()) +
                                      "; no output file was put in place");
  }
}

}  // namespace qvn::cli
