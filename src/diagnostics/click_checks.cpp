/*
 * Turns the counts that DeviceDiagnostics has gathered into one verdict line each for the switches
 * and the wheel. Both checks add up their figures first, then test for a fault before a pass, so a
 * single bad event outweighs any number of good ones. With nothing to judge, the outcome stays at
 * the NotRun it was built with and just the reason is filled in.
 */
#include "diagnostics/click_checks.h"

#include "common/fixed_number.h"

namespace qvn::diagnostics {
namespace {

std::string count(uint64_t n) { return std::to_string(n); }

}  // namespace

CheckLine switches_check(const DeviceDiagnostics &d, double threshold_ms) {
  CheckLine line{"switches", "按键开关", CheckOutcome::NotRun, "", ""};
  uint64_t presses = 0, bounces = 0;
  // Record buttons count from 1, and button_figures subtracts 1 for its index, so 0 must not be
  // passed.
  for (uint32_t b = 1; b <= kButtons; ++b) {
    presses += d.button_figures(b).presses;
    bounces += d.button_figures(b).bounce_count;
  }
  // The threshold is used here for the wording alone. The bounces were counted earlier against the
  // settings held by d, so the caller has to pass the same value in milliseconds.
  const std::string ms = fixed_number(threshold_ms, 3);
  if (bounces > 0) {
    line.outcome = CheckOutcome::Fault;
    line.reason_en = count(bounces) + (bounces == 1 ? " press" : " presses") + " came within " +
                     ms + " ms of the release: the switch bounces";
    line.reason_zh = "有 " + count(bounces) + " 次按下紧跟在松开后 " + ms + " 毫秒内：按键开关抖动";
  } else if (presses > 0) {
    line.outcome = CheckOutcome::Pass;
    line.reason_en = count(presses) + (presses == 1 ? " press" : " presses") + ", none bounced";
    line.reason_zh = "共按下 " + count(presses) + " 次，没有抖动";
  } else {
    line.reason_en = "no button was pressed";
    line.reason_zh = "没有按下任何按键";
  }
  return line;
}

CheckLine wheel_check(const DeviceDiagnostics &d, const std::array<int64_t, 2> &parts) {
  CheckLine line{"wheel", "滚轮", CheckOutcome::NotRun, "", ""};
  uint64_t steps = 0, reversals = 0;
  for (Axis a : {Axis::Vertical, Axis::Horizontal}) {
    const AxisFigures &f = d.axis_figures(a);
    steps += f.positive_steps + f.negative_steps;
    reversals += f.reversal_count;
  }
  if (reversals > 0) {
    line.outcome = CheckOutcome::Fault;
    line.reason_en = count(reversals) + (reversals == 1 ? " step" : " steps") +
                     " went against the way the wheel was turning";
    line.reason_zh = "有 " + count(reversals) + " 格与滚动方向相反";
  } else if (steps > 0) {
    line.outcome = CheckOutcome::Pass;
    line.reason_en = count(steps) + (steps == 1 ? " step" : " steps") + ", none reversed";
    // The vertical remainder is preferred and the horizontal one is shown when the vertical is 0.
    // With parts {0, -45} the line says the wheel turned -45 of 120 units; the sign is kept.
    line.reason_zh = "共滚动 " + count(steps) + " 格，没有反向";
  } else if (const int64_t part = parts[0] != 0 ? parts[0] : parts[1]; part != 0) {
    line.reason_en =
        "the wheel turned " + std::to_string(part) + " of 120 units, less than one whole step";
    line.reason_zh = "滚轮只转动了 " + std::to_string(part) + " / 120 单位，不足完整一格";
  } else {
    line.reason_en = "the wheel made no whole step";
    line.reason_zh = "滚轮没有滚动完整的一格";
  }
  return line;
}

CheckLine not_read_check(const char *check_en, const char *check_zh) {
  return {check_en, check_zh, CheckOutcome::NotRun,
          "the mouse's buttons and wheel could not be read at device level",
          "无法在设备层读取此鼠标的按键和滚轮"};
}

}  // namespace qvn::diagnostics
