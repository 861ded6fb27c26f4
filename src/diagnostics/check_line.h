// The lines a person reads first: for each mouse, one line per check (rate steady, switches,
// wheel, CPI, each sensor test) with its outcome and why. A check's outcome is decided once,
// where its figures are, and every page and command shows the same lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_writer.h"

namespace qvn::diagnostics {

enum class CheckOutcome : uint8_t { Pass, Fault, NotRun };

// One check. The name and the reason (one short sentence) are kept in both languages the pages
// speak, always both filled, so that a Chinese page says everything an English one does.
struct CheckLine {
  std::string check_en, check_zh;
  CheckOutcome outcome = CheckOutcome::NotRun;
  std::string reason_en, reason_zh;
};

// The checks of one mouse, under its name (outside text: escaped wherever it is shown).
struct CheckGroup {
  std::string mouse;
  std::vector<CheckLine> lines;
};

// "PASS", "FAULT", "NOT RUN"; in Chinese "通过", "故障", "未运行".
const char *outcome_word(CheckOutcome outcome, bool chinese);
// The JSON name: "pass", "fault", "not_run".
const char *outcome_name(CheckOutcome outcome);

// The JSON form: {"check":...,"outcome":"pass|fault|not_run","reason":...}, in English, and
// with `chinese` also "check_zh" and "reason_zh" after them.
void write_check_json(JsonWriter &w, const CheckLine &line, bool chinese);

// The text form that commands print first, in English: the mouse's name on a line of its own
// (when there is one), then "  PASS     rate steady: reason" per check.
std::string format_check_groups(const std::vector<CheckGroup> &groups);

}  // namespace qvn::diagnostics
