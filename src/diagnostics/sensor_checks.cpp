// The sensor tests' verdicts as the lines a person reads first, in both page languages.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/printf_string.h"
#include "diagnostics/sensor.h"

namespace qvn::diagnostics {

namespace {

// Every reason the analysis gives, in Chinese. An English reason missing here is shown as it
// is, so a Chinese page never says less than an English one.
struct Translation {
  // The English text is the key, matched byte for byte, so a reason reworded in the analysis must
  // be reworded here too, or the Chinese line falls back to English.
  const char *en, *zh;
};
// The test reasons and the strokes' snapping reasons share this one table; if a key were listed
// twice, the first entry would win. These texts are copied, not used as formats, so a percent sign
// stands single here but doubled in the formats below. The limits they quote, such as 1000 counts
// or 4 %, are plain text and do not follow the constants of SensorAnalysis.
constexpr Translation kReasons[] = {
    {"not a mouse sensor (a pointing stick): it has no angle snapping to test",
     "不是鼠标传感器（指点杆）：没有角度吸附可测"},
    {"no slow, straight stroke of 1000 counts a few degrees off an axis",
     "没有偏离坐标轴几度、1000 计数以上的慢速直线划动"},
    {"fewer than 3 slow, straight strokes near an axis", "靠近坐标轴的慢速直线划动少于 3 次"},
    {"the straight strokes disagree: some snapped, some did not",
     "直线划动结论不一致：有的吸附，有的没有"},
    {"no fast stroke out and slow way back of 1000 counts or more",
     "没有 1000 计数以上的快速划出再慢速返回"},
    {"only one fast stroke out and slow way back: two are needed",
     "只有一组快速划出再慢速返回：至少需要两组"},
    {"the pairs disagree: some within 4 %, some not",
     "各组结论不一致：有的相差在 4 % 以内，有的不是"},
    {"fewer than 4 straight strokes back and forth over one distance",
     "在同一距离上来回的直线划动少于 4 次"},
    {"the first strokes are shorter than 500 counts", "最初几次划动短于 500 计数"},
    {"the first strokes do not repeat one distance within 10 %", "最初几次划动的距离相差超过 10 %"},
    {"the strokes' speed did not rise to twice the first ones'", "划动速度没有升到最初几次的两倍"},
    {"strokes fell short now and then, not at every speed above one",
     "划动偶尔短于距离，并非在某速度以上每次都短"},
    {"no motion", "没有移动"},
    {"no report carried 64 counts or more", "没有报告达到 64 计数"},
    {"the mouse never lay still for 10 s without a stroke", "鼠标从未连续静止 10 秒"},
    // A stroke's own snapping judgement.
    {"it went back along its axis", "沿轴往回移动了"},
    {"shorter than 1000 counts", "短于 1000 计数"},
    {"faster than 5000 counts/s: not a slow stroke", "快于 5000 计数/秒：不是慢速划动"},
    {"not straight: it bends away from the line between its ends", "不直：偏离两端之间的直线"},
    {"level at its end points: no angle to judge by", "两端水平：没有可判断的角度"},
    {"a long stroke at exactly 0 degrees: straightened", "正好 0 度的长划动：被拉直"},
    {"more than 15 degrees off its axis", "偏离坐标轴超过 15 度"},
    {"fewer than 5 counts across its axis", "横向少于 5 计数"},
    {"it wandered back and forth across its axis", "在坐标轴两侧来回摆动"},
    {"runs along its axis over 3 times what its angle predicts", "沿轴连续段超过角度预期的 3 倍"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, and a plain char may be negative for
  // the bytes of a UTF-8 name, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The switch has no default, so a compiler can warn when a new verdict is left unhandled. NotRun
// leaves the switch for the final return, which also takes a value outside the enum: it shows as
// not run, not as a pass.
CheckOutcome outcome_of(SensorVerdict verdict) {
  switch (verdict) {
    case SensorVerdict::Clean: return CheckOutcome::Pass;
    case SensorVerdict::Fault: return CheckOutcome::Fault;
    case SensorVerdict::NotRun: break;
  }
  return CheckOutcome::NotRun;
}

// Callers build both finding texts before the call, whatever the verdict, so building them has to
// work on empty results too. For a test that was not run they are dropped: with no pairs, "agree
// within 4 % (+0.0 %, 0 pairs)" is composed but not shown.
CheckLine line(const char *en, const char *zh, SensorVerdict verdict, const char *not_run_reason,
               std::string reason_en, std::string reason_zh) {
  CheckLine l;
  l.check_en = en;
  l.check_zh = zh;
  l.outcome = outcome_of(verdict);
  if (verdict == SensorVerdict::NotRun) {
    l.reason_en = not_run_reason;
    // The lookup hands the reason to strcmp, so it must point to a string; the results' default is
    // "", not null.
    l.reason_zh = reason_in_chinese(not_run_reason);
  } else {
    l.reason_en = std::move(reason_en);
    l.reason_zh = std::move(reason_zh);
  }
  return l;
}

// "123 counts/s", or "0.123 m/s" when the CPI is known: one unit, as the pages use.
std::string speed(const SensorResults &r, double counts_per_s, bool chinese) {
  // Without a CPI the conversion is empty and the counts are printed instead. At 800 CPI, 40000
  // counts/s is 50 inches a second and prints as "1.27 m/s".
  if (const auto m = r.metres_per_s(counts_per_s)) {
    return printf_string(chinese ? "%.2f 米/秒" : "%.2f m/s", *m);
  }
  return printf_string(chinese ? "%.0f 计数/秒" : "%.0f counts/s", counts_per_s);
}

}  // namespace

// Compares contents, not pointers, so the reason need not be the same literal. An unknown reason
// comes back as the caller's own pointer and lives only as long as that text does; a translated
// one is static.
const char *reason_in_chinese(const char *english) {
  for (const Translation &t : kReasons) {
    if (std::strcmp(t.en, english) == 0) return t.zh;
  }
  return english;
}

// Looks for each word anywhere in the lowered name, so "PS/2 TRACKPOINT" matches. Words added to
// the list must be in lower case, or they can't match. An empty name gives false.
bool names_pointing_stick(std::string_view name) {
  const std::string n = lower(name);
  for (const char *word : {"trackpoint", "pointing stick", "pointingstick", "pointing-stick",
                           "tpps/2", "trackstick", "track stick"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

// Returns five lines whatever the verdicts, a test that was not run included; append_sensor_json
// writes its "checks" array from the same lines.
std::vector<CheckLine> sensor_check_lines(const SensorResults &r) {
  std::vector<CheckLine> lines;
  using U = unsigned long long;

  const auto &snap = r.snapping;
  // uint64_t is unsigned long on some platforms, while %llu needs exactly unsigned long long, so
  // the counts are cast before they go through a variable argument list.
  const auto judged = static_cast<U>(snap.judged), snapped = static_cast<U>(snap.snapping);
  // The ratio is added only to a fault, since a clean run can have a worst ratio too; it is also
  // left out when there is none, as a stroke at exactly 0 degrees has no predicted run. The
  // Chinese sentence names the total first, so its arguments are swapped.
  lines.push_back(line("angle snapping", "角度吸附", snap.verdict, snap.reason,
                       printf_string("%llu of %llu straight strokes snapped", snapped, judged) +
                           (snap.verdict == SensorVerdict::Fault && snap.worst_ratio
                                ? printf_string(": runs up to %.1f times what their angle predicts",
                                                *snap.worst_ratio)
                                : std::string()),
                       printf_string("%llu 次直线划动中 %llu 次吸附", judged, snapped) +
                           (snap.verdict == SensorVerdict::Fault && snap.worst_ratio
                                ? printf_string("：连续段达角度预期的 %.1f 倍", *snap.worst_ratio)
                                : std::string())));

  const auto &acc = r.acceleration;
  // A ratio of 1.052 gives +5.2 and one of 0.93 gives -7. The fault text turns the sign into a
  // word and prints the size without it; the clean text keeps the sign.
  const double off = acc.ratio ? (*acc.ratio - 1) * 100 : 0;
  const auto pairs = static_cast<U>(acc.pairs.size());
  lines.push_back(line(
      "acceleration", "加速", acc.verdict, acc.reason,
      acc.verdict == SensorVerdict::Fault
          ? printf_string(
                "the fast stroke out measured %.1f %% %s than the slow way back (%llu pairs)",
                std::abs(off), off > 0 ? "more" : "less", pairs)
          : printf_string(
                "fast strokes out and slow ways back agree within 4 %% (%+.1f %%, %llu pairs)", off,
                pairs),
      acc.verdict == SensorVerdict::Fault
          ? printf_string("快速划出比慢速返回%s %.1f %%（%llu 组）", off > 0 ? "长" : "短",
                          std::abs(off), pairs)
          : printf_string("快速划出与慢速返回相差在 4 %% 以内（%+.1f %%，%llu 组）", off, pairs)));

  const auto &skip = r.skipping;
  const auto fell = static_cast<U>(skip.fell), series = static_cast<U>(skip.series);
  std::string skip_en =
      printf_string("%llu of %llu strokes of rising speed fell short", fell, series);
  std::string skip_zh = printf_string("%llu 次速度递增的划动中 %llu 次短于距离", series, fell);
  // A fault tells the speed at which strokes began to fall short. Every other case, a fault
  // without that speed included, tells the speed up to which counts held, if known. So the line
  // carries at most one speed.
  if (skip.verdict == SensorVerdict::Fault && skip.fell_at_hand_counts_per_s) {
    skip_en += ", from " + speed(r, *skip.fell_at_hand_counts_per_s, false);
    skip_zh += "，从 " + speed(r, *skip.fell_at_hand_counts_per_s, true) + " 起";
  } else if (skip.holds_up_to_counts_per_s) {
    skip_en += "; counts held up to " + speed(r, *skip.holds_up_to_counts_per_s, false);
    skip_zh += "；计数保持到 " + speed(r, *skip.holds_up_to_counts_per_s, true);
  }
  lines.push_back(line("skipping", "丢计数", skip.verdict, skip.reason, skip_en, skip_zh));

  const auto &cap = r.cap;
  // The fault's share is taken of the reports with at least half the largest count, not of all
  // reports: 90 at the largest out of 120 such reports gives 75 %.
  lines.push_back(line(
      "cap", "计数封顶", cap.verdict, cap.reason,
      cap.verdict == SensorVerdict::Fault
          ? printf_string("%.0f %% of the fast reports stop at %u counts: capped",
                          cap.share_of_fast_pct, cap.largest_count)
          : printf_string("the largest count, %u, came in %llu report%s: no pile-up at a limit",
                          cap.largest_count, static_cast<U>(cap.reports_at_largest),
                          cap.reports_at_largest == 1 ? "" : "s"),
      cap.verdict == SensorVerdict::Fault
          ? printf_string("%.0f %% 的快速报告停在 %u 计数：被封顶", cap.share_of_fast_pct,
                          cap.largest_count)
          : printf_string("最大计数 %u 出现在 %llu 个报告中：没有堆积在某个上限", cap.largest_count,
                          static_cast<U>(cap.reports_at_largest))));

  const auto &jit = r.jitter;
  // Uses the events and seconds of the long still stretches, which the verdict is made from, not
  // the run's totals in events and rest_s. The Chinese format takes the seconds first, so the
  // order of its arguments must differ too.
  const auto events = static_cast<U>(jit.still_events);
  lines.push_back(line("jitter at rest", "静止抖动", jit.verdict, jit.reason,
                       printf_string("%llu move%s of a count and back in %.1f s lying still",
                                     events, events == 1 ? "" : "s", jit.still_s),
                       printf_string("静止 %.1f 秒内 %llu 次一计数往返", jit.still_s, events)));
  return lines;
}

}  // namespace qvn::diagnostics
