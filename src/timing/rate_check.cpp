/*
 * Reduces a summary to one check line with an outcome and a reason in English and Chinese. The
 * cases go from least to most data: no reports, no rate to name, then the judgement on late
 * intervals. The first two return early, so the code after them can rely on a nonzero nominal
 * rate.
 */
#include "timing/rate_check.h"

#include <string>

#include "common/fixed_number.h"
#include "timing/figures_format.h"

namespace qvn::report_timing {

diagnostics::CheckLine rate_check(const IntervalSummary &s) {
  using diagnostics::CheckOutcome;
  diagnostics::CheckLine line{"rate steady", "报告率稳定", CheckOutcome::NotRun, "", ""};
  if (s.reports == 0) {
    line.reason_en = "no report times came from this mouse";
    line.reason_zh = "此鼠标没有报告时间数据";
    return line;
  }
  if (s.nominal_hz == 0) {
    line.reason_en = RateWords{}.too_few + " (" + std::to_string(s.intervals) +
                     (s.intervals == 1 ? " interval)" : " intervals)");
    line.reason_zh =
        chinese_rate_words().too_few + "（" + std::to_string(s.intervals) + " 个间隔）";
    return line;
  }
  const std::string rate =
      s.nominal_standard ? std::to_string(s.nominal_hz) : fixed_number(1e6 / s.nominal_us, 1);
  const std::string late = fixed_number(s.late_pct, 1);
  // Share and count must both reach their limits, because in a short run one interval weighs
  // heavily: 1 late of 20 is already 5 %.
  if (s.late_pct > kLateFaultPct && s.late >= kLateFaultCount) {
    line.outcome = CheckOutcome::Fault;
    line.reason_en = late + " % of the intervals were late, off the " + rate +
                     " Hz poll grid: reports were delayed or lost";
    line.reason_zh = late + "% 的间隔延迟，偏离 " + rate + " Hz 的轮询节拍：报告被延误或丢失";
    return line;
  }
  // Skipped polls appear in the reason but do not affect the outcome.
  line.outcome = CheckOutcome::Pass;
  line.reason_en = rate + " Hz" +
                   (s.nominal_standard ? "" : " (" + RateWords{}.non_standard + ")") + ", " + late +
                   " % late; " + std::to_string(s.skipped) +
                   " skipped polls (nothing to send) are normal";
  line.reason_zh =
      rate + " Hz" + (s.nominal_standard ? "" : "（" + chinese_rate_words().non_standard + "）") +
      "，" + late + "% 延迟；" + std::to_string(s.skipped) + " 次跳过的轮询（无数据可发）属正常";
  return line;
}

}  // namespace qvn::report_timing
