// The command line of quorvane-cli: each command declares itself once (name, summary, options
// with their value forms, meanings, defaults and checks, arguments, examples), and the parser,
// the help texts and the manual page are all made from that one declaration.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "pages/page.h"

namespace qvn::cli {

// One option as the help, the manual and the parser see it.
struct OptionInfo {
  std::string name;      // "--seconds"
  std::string value;     // "N"; empty for a flag, which takes no value
  std::string meaning;   // one paragraph, unwrapped
  std::string fallback;  // the default in words ("25"); empty when there is none
  bool required = false;
};

// The command's arguments that are not options ("HEX...", "FILE|-").
struct ArgumentsInfo {
  std::string form;
  std::string meaning;
  size_t min = 1;
  size_t max = 1;  // kMany: no limit
};
inline constexpr size_t kMany = static_cast<size_t>(-1);

// A paragraph of a command's description; with a term, an item of a list under that term.
struct Block {
  std::string term;
  std::string text;
};

struct Example {
  std::vector<std::string> args;  // after "quorvane-cli"
  std::string meaning;
};

// A command with its parser made from its table. `parse` checks the arguments that follow the
// command's name and answers the run they ask for, or the usage error's text.
struct Command {
  std::string name;
  std::string summary;
  std::vector<Block> description;
  std::vector<OptionInfo> options;
  std::optional<ArgumentsInfo> arguments;
  std::vector<Example> examples;
  std::function<Result<std::function<int()>>(const std::vector<std::string> &)> parse;
};

// ---- the shared parser ----

// The arguments sorted into options (by their index in `options`) with their values, and the
// rest. Takes "--opt VALUE" and "--opt=VALUE"; "--" ends the options; "-" is an argument.
struct SplitArguments {
  std::vector<std::pair<size_t, std::string>> options;
  std::vector<std::string> arguments;
};
Result<SplitArguments> split_arguments(const std::vector<OptionInfo> &options,
                                       const std::optional<ArgumentsInfo> &arguments,
                                       const std::vector<std::string> &args);

// Whether the arguments ask for help (--help or -h anywhere before "--").
bool asks_for_help(const std::vector<std::string> &args);

// ---- the tables' typed side ----

// Checks one value into the command's options; answers the usage error's text otherwise.
template <class Opts>
using Setter = std::function<std::optional<std::string>(Opts &, const std::string &)>;

template <class Opts>
struct Option {
  OptionInfo info;
  Setter<Opts> set;
};

template <class Opts>
struct CommandTable {
  std::string name;
  std::string summary;
  std::vector<Block> description;
  std::vector<Option<Opts>> options;
  std::optional<ArgumentsInfo> arguments;
  std::vector<Example> examples;
  // Takes the arguments and makes the checks that span options; none when all is well.
  std::function<std::optional<std::string>(Opts &, const std::vector<std::string> &)> finish;
  int (*run)(const Opts &) = nullptr;
};

template <class Opts>
Command make_command(CommandTable<Opts> table) {
  Command command{table.name, table.summary, table.description, {}, table.arguments, table.examples,
                  {}};
  for (const Option<Opts> &o : table.options) command.options.push_back(o.info);
  command.parse = [table = std::move(table), infos = command.options](
                      const std::vector<std::string> &args) -> Result<std::function<int()>> {
    auto split = split_arguments(infos, table.arguments, args);
    if (!split) return make_error(split.error());
    Opts options{};
    for (const auto &[index, value] : split.value().options) {
      if (auto error = table.options[index].set(options, value)) return make_error(*error);
    }
    if (table.finish) {
      if (auto error = table.finish(options, split.value().arguments)) return make_error(*error);
    }
    return std::function<int()>(
        [run = table.run, options = std::move(options)] { return run(options); });
  };
  return command;
}

// ---- values, checked once for every command that takes them ----

Result<double> parse_seconds(const std::string &value);
Result<double> parse_threshold_ms(const std::string &value);
struct Length {
  double inches = 0;
  std::string text;  // as given, for the lines printed
};
Result<Length> parse_length(const std::string &value);
Result<report_html::Language> parse_page_language(const std::string &value);
// A whole number from `lo` to `hi` for the option `name`; `what` names it ("strokes").
Result<long> parse_count(const std::string &name, const std::string &value, long lo, long hi,
                         const std::string &what);
// A decimal number, as printed in a default ("25", "0.5").
std::string number_text(double value);

// ---- options that several commands share: one definition each ----

template <class Opts>
Option<Opts> flag_option(std::string name, bool Opts::*field, std::string meaning) {
  return {{std::move(name), "", std::move(meaning), "", false},
          [field](Opts &o, const std::string &) -> std::optional<std::string> {
            o.*field = true;
            return std::nullopt;
          }};
}

template <class Opts>
Option<Opts> json_option(bool Opts::*field, std::string meaning) {
  return flag_option<Opts>("--json", field, std::move(meaning));
}

// A path or file name: refused when empty, before the run rather than after it.
template <class Opts, class Field>
Option<Opts> path_option(std::string name, std::string value, Field Opts::*field,
                         std::string meaning, bool required = false) {
  const std::string refusal = name + (value == "PATH" ? " needs a path" : " needs a file name");
  return {{std::move(name), std::move(value), std::move(meaning), "", required},
          [field, refusal](Opts &o, const std::string &text) -> std::optional<std::string> {
            if (text.empty()) return refusal;
            o.*field = text;
            return std::nullopt;
          }};
}

template <class Opts>
Option<Opts> device_option(std::optional<std::string> Opts::*field, std::string meaning) {
  return path_option<Opts>("--device", "PATH", field, std::move(meaning));
}

// An option whose value is checked by `parse` and stored as it answers.
template <class Opts, class Field, class T>
Option<Opts> value_option(OptionInfo info, Field Opts::*field,
                          Result<T> (*parse)(const std::string &)) {
  return {std::move(info),
          [field, parse](Opts &o, const std::string &text) -> std::optional<std::string> {
            auto value = parse(text);
            if (!value) return value.error();
            o.*field = std::move(value.value());
            return std::nullopt;
          }};
}

template <class Opts>
Option<Opts> seconds_option(std::optional<double> Opts::*field,
                            std::string meaning = "stop after N seconds",
                            std::string fallback = "until Ctrl-C, or a recording's end") {
  return value_option<Opts>({"--seconds", "N", std::move(meaning), std::move(fallback), false},
                            field, parse_seconds);
}

// The bounce threshold; its default is the one the options start with.
template <class Opts>
Option<Opts> threshold_option(double Opts::*field) {
  return value_option<Opts>(
      {"--threshold", "MS", "the longest release-to-press gap, in milliseconds, taken as a bounce",
       number_text(Opts{}.*field), false},
      field, parse_threshold_ms);
}

template <class Opts>
Option<Opts> distance_option(std::function<void(Opts &, const Length &)> store, std::string meaning,
                             bool required) {
  return {{"--distance", "LENGTH", std::move(meaning), "", required},
          [store](Opts &o, const std::string &text) -> std::optional<std::string> {
            auto length = parse_length(text);
            if (!length) return length.error();
            store(o, length.value());
            return std::nullopt;
          }};
}

template <class Opts>
Option<Opts> lang_option(std::optional<report_html::Language> Opts::*field, std::string meaning) {
  return value_option<Opts>(
      {"--lang", "en|zh", std::move(meaning),
       "the locale's: LC_ALL, LC_MESSAGES, LANG; Chinese for zh*, English for another "
       "language, Chinese when none is set",
       false},
      field, parse_page_language);
}

// ---- what is made from the tables ----

std::string render_top_help(const std::vector<const Command *> &commands);
std::string render_help(const Command &command);
// The usage line's part after "quorvane-cli ": the name, options and arguments.
std::string synopsis(const Command &command);
// The manual page: `tmpl` with its marker lines replaced by the commands' synopses, entries
// and examples.
std::string render_manual(const std::string &tmpl, const std::vector<const Command *> &commands);
// The text in roff, escaped.
std::string roff_text(const std::string &text);

// The usage error's one line on standard error; answers the status 2.
int usage_error(const std::string &command, const std::string &message);
// A failure of the machine or a file: one line on standard error; answers the status 1.
int failure(const std::string &command, const std::string &message);

// Looks up the command and runs it with its arguments: help, usage errors and status included.
int run_command(const std::vector<const Command *> &commands, const std::vector<std::string> &argv);

}  // namespace qvn::cli
