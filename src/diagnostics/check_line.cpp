/*
 * Puts check outcomes into words, a JSON object and plain text. Both languages are handled here,
 * but the plain text is English throughout and the JSON outcome name is the same in either.
 */
#include "diagnostics/check_line.h"

namespace qvn::diagnostics {

const char *outcome_word(CheckOutcome outcome, bool chinese) {
  switch (outcome) {
    case CheckOutcome::Pass: return chinese ? "通过" : "PASS";
    // With no default case, a value outside the three enumerators reads as not run, not as a pass.
    case CheckOutcome::Fault: return chinese ? "故障" : "FAULT";
    case CheckOutcome::NotRun: break;
  }
  return chinese ? "未运行" : "NOT RUN";
}

const char *outcome_name(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Pass: return "pass";
    case CheckOutcome::Fault: return "fault";
    case CheckOutcome::NotRun: break;
  }
  return "not_run";
}

void write_check_json(JsonWriter &w, const CheckLine &line, bool chinese) {
  w.lit("{\"check\":");
  w.string(line.check_en);
  w.lit(",\"outcome\":");
  w.string(outcome_name(line.outcome));
  w.lit(",\"reason\":");
  w.string(line.reason_en);
  if (chinese) {
    w.lit(",\"check_zh\":");
    w.string(line.check_zh);
    w.lit(",\"reason_zh\":");
    w.string(line.reason_zh);
  }
  w.lit("}");
}

std::string format_check_groups(const std::vector<CheckGroup> &groups) {
  std::string out;
  for (const CheckGroup &group : groups) {
    if (!group.mouse.empty()) out += group.mouse + "\n";
    for (const CheckLine &line : group.lines) {
      // The padding counts bytes, which equal columns here because the word is English. "PASS"
      // gets five spaces and "NOT RUN" two, so check names start at column 12.
      std::string word = outcome_word(line.outcome, false);
      word.resize(9, ' ');  // the outcomes line up: "NOT RUN" is the longest word
      out += "  " + word + line.check_en;
      if (!line.reason_en.empty()) out += ": " + line.reason_en;
      out += "\n";
    }
  }
  return out;
}

}  // namespace qvn::diagnostics
