// `quorvane-cli cpi`: its table, from which its parser, help and manual entry are made.
#include "cli/command_line.h"
#include "cli/cpi.h"

namespace qvn::cli {

// Builds the table once, at the first call, and returns the same object afterwards, so its address
// can stay in the command list. Each parse fills a fresh CpiOptions through the setters below and
// hands it to run_cpi. The finish step is null because no check here spans two options.
const Command &cpi_command() {
  static const Command command = make_command<CpiOptions>({
      "cpi",
      "the sensor's counts per inch over a known stroke",
      {
          {"",
           "Measures the sensor's real counts per inch. Lay a ruler down; for each stroke "
           "hold the left button, move the mouse LENGTH along the ruler, release. CPI is the "
           "straight-line length of the stroke in the mouse's own counts, the square root of "
           "(sum of dx) squared plus (sum of dy) squared, over the length in inches: never "
           "the pointer on screen, which the desktop accelerates. A live run first says what "
           "to do for each stroke (a recording gets no prompts). Each stroke prints its "
           "result; at the end the CPI check's verdict line, the mean, the spread (standard "
           "deviation), the strokes' angle and, where a vendor port reports the mouse's DPI, "
           "how far the measured CPI lies from it. A stroke of fewer than 100 counts, or one "
           "during which another mouse took part or the mouse left, is refused and taken "
           "again."},
          {"",
           "On Linux the counts come from each mouse's /dev/input/eventN node (see "
           "quorvane-cli help clicks for the permission); on macOS from each mouse's input "
           "reports, read with its own report descriptor (Input Monitoring)."},
      },
      {
          distance_option<CpiOptions>(
              [](CpiOptions &o, const Length &length) {
                // Both forms of the length are kept: run_cpi gives the inches to its StrokeMeter,
                // so 10cm has to arrive here as about 3.94.
                o.inches = length.inches;
                // The user's own wording goes into the prompts and result lines, so someone who
                // typed 10cm is not told to move 3.94 inches.
                o.distance_text = length.text;
              },
              "the stroke's length, 1mm to 1000cm: 10cm, 100mm or 4in", true),
          device_option<CpiOptions>(&CpiOptions::device,
                                    "read only this evdev node, or a recording of one; on macOS "
                                    "one mouse by its location ID (0x14200000) or product name "
                                    "as printed"),
          {{"--repeat", "N", "strokes to measure", std::to_string(CpiOptions{}.repeat), false},
           [](CpiOptions &o, const std::string &text) -> std::optional<std::string> {
             // The lower bound matters: with 0, run_cpi's loop would never start and the command
             // would end with status 1 and no stroke measured.
             auto n = parse_count("--repeat", text, 1, 1000, "strokes");
             // The text returned here becomes the parse error, and the options filled so far are
             // dropped without a run.
             if (!n) return n.error();
             // The narrowing from long loses nothing, since parse_count was given 1000 as its
             // upper bound; raising that bound past the range of int would break this.
             o.repeat = static_cast<int>(n.value());
             return std::nullopt;
           }},
          json_option<CpiOptions>(&CpiOptions::json,
                                  "one JSON object per stroke, then one for the summary"),
      },
      std::nullopt,
      {
          {{"cpi", "--distance", "10cm", "--repeat", "5"},
           "measure five strokes of 10 cm along a ruler"},
      },
      nullptr,
      run_cpi,
  });
  return command;
}

}  // namespace qvn::cli
