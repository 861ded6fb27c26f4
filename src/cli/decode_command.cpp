// `quorvane-cli decode`: its table, from which its parser, help and manual entry are made, and
// its run.
#include "cli/command_line.h"
#include "cli/device_lines.h"
#include "cli/dpi_tools.h"
#include "cli/hex.h"

namespace qvn::cli {

namespace {

struct DecodeOptions {
  // Value-initialised only until set_protocol stores the parsed choice; the table marks --protocol
  // as required, so a run is not meant to rest on this initial value.
  DpiProtocol protocol{};
  std::vector<std::vector<uint8_t>> reports;
};

// The names in the error text are written by hand, as is the option's value form in the table, so
// a new protocol name means changing both.
std::optional<std::string> set_protocol(DecodeOptions &options, const std::string &name) {
  const auto protocol = parse_protocol_name(name);
  if (!protocol) return "unknown protocol '" + name + "' (nordic, tarna or tarnc)";
  options.protocol = *protocol;
  return std::nullopt;
}

// Serves as the table's finish step, so it runs after the option setters and before the run: one
// bad report stops the command before any report is decoded.
std::optional<std::string> take_reports(DecodeOptions &options,
                                        const std::vector<std::string> &hex) {
  for (const std::string &h : hex) {
    auto bytes = parse_hex_bytes(h);
    if (!bytes) {
      // Only reports that parsed are stored, so the count plus one is the failing argument's
      // position: with two stored, the message names report 3.
      return "bad hex in report " + std::to_string(options.reports.size() + 1) + ": " +
             bytes.error();
    }
    options.reports.push_back(std::move(bytes.value()));
  }
  return std::nullopt;
}

int run(const DecodeOptions &options) {
  // Comes before decoding so that the monitor's log lines join the report lines on standard
  // output.
  log_to_stdout();
  // All reports go in a single call, in argument order, because a table report affects the level
  // reports after it.
  auto result = run_decode(options.protocol, options.reports, print_line);
  // A decoding failure counts as bad input, hence the usage status 2, not 1.
  if (!result) return usage_error("decode", result.error());
  return 0;
}

}  // namespace

const Command &decode_command() {
  static const Command command = make_command<DecodeOptions>({
      "decode",
      "decode vendor input reports as a DPI port would",
      {
          {"",
           "Decodes each argument as one input report of a DPI port of that protocol, in "
           "order, with one DPI table kept across them (a table report changes what later "
           "level reports give). For each report prints the DPI monitor's log line, then "
           "\"report N: DPI D\" or \"report N: ignored\" for a report that carries no DPI."},
      },
      {
          {{"--protocol", "nordic|tarna|tarnc", "the DPI port's protocol", "", true}, set_protocol},
      },
      ArgumentsInfo{"HEX...",
                    "one input report each: pairs of hex digits, spaces between pairs optional "
                    "(\"06 00 00 20 03\" or 0600002003)",
                    1, kMany},
      {
          {{"decode", "--protocol", "tarna", "aa fa 00 00 00 00 00 00 10 03 04"},
           "the DPI level report of a TarnA port"},
      },
      take_reports,
      run,
  });
  return command;
}

}  // namespace qvn::cli
