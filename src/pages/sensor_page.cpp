/*
 * Builds the page of one sensor run and the JSON embedded in it, in English or Chinese. The motion
 * plots are rendered first, since their point counts go into the JSON; the JSON is then written
 * and parsed back. Figures are looked up in that parsed tree by JSON pointer, so a key renamed in
 * the sensor JSON has to be renamed here too. The sections are collected in a Page in reading
 * order, and write_page turns it into HTML last. The small helpers choose words by language and
 * keep no state.
 */
#include "pages/sensor_page.h"

#include "common/utf8.h"
#include "pages/cells.h"
#include "pages/chart.h"
#include "pages/motion_plot.h"
#include "pages/texts.h"

namespace qvn::report_html {
namespace {

// The page's words in one language, as pointers to string literals. Names in braces are fields
// that fill replaces. A member left out of an initializer becomes a null pointer without an error,
// so a new member needs a text in both tables below.
struct SensorTexts {
  const char *title;
  const char *generated;  // {time} {seconds} {device}
  const char *cpi_note;   // {cpi}
  const char *no_cpi;
  const char *no_motion;
  const char *verdicts, *test, *verdict, *figures, *why_not_run, *not_run_note;
  const char *snapping, *acceleration, *skipping, *cap, *jitter;
  // Verdicts of a whole test; a single stroke has its own words further down, so the two can be
  // worded apart.
  const char *clean, *not_run;
  // Fault names, by the JSON's verdict key.
  const char *fault_snapping, *fault_acceleration, *fault_deceleration, *fault_skipping,
      *fault_capped, *fault_jitter;
  const char *judged, *snapping_strokes, *worst_ratio;
  const char *ratio, *pairs;
  // fell and of_series are labels that read as one phrase with their figures: "short 1 of 4" means
  // that 1 series of 4 fell short.
  const char *distance, *fell, *of_series, *holds_up_to;
  const char *largest_count, *reports_at_largest, *share_of_fast;
  const char *events, *rest, *per_minute;
  // Some words serve twice: path and peak label the run's figures and also head columns of the
  // stroke table, and strokes is both a label and a section title.
  const char *run, *reports, *strokes, *x_counts, *y_counts, *path, *peak;
  const char *stroke, *start, *duration, *angle, *longest_run, *predicted_run, *snap;
  const char *judged_clean, *judged_snapping, *not_judged;  // a stroke's own snapping; {why}
  const char *strokes_shortened;                            // {shown} {total}
  const char *motion;
};

// Designated initializers have to follow the order in which the members are declared, so a member
// moved in the struct moves here and in the Chinese table as well.
constexpr SensorTexts kEnglish = {
    .title = "Quorvane sensor report",
    .generated = "Written {time} (UTC): {seconds} s of {device}.",
    .cpi_note = "Speeds are in m/s, at {cpi} counts per inch.",
    .no_cpi =
        "Speeds are in counts per second: no CPI is known (give --cpi, or measure it with "
        "quorvane-cli cpi).",
    .no_motion = "The mouse sent no motion in this run.",
    .verdicts = "The tests",
    .test = "Test",
    .verdict = "Verdict",
    .figures = "Figures",
    .why_not_run = "Why not run",
    .not_run_note = "A test is not run when nothing in the run was shaped like its procedure.",
    .snapping = "Angle snapping",
    .acceleration = "Acceleration",
    .skipping = "Skipping",
    .cap = "Cap",
    .jitter = "Jitter at rest",
    .clean = "clean",
    .not_run = "not run",
    .fault_snapping = "snapping",
    .fault_acceleration = "acceleration",
    .fault_deceleration = "deceleration",
    .fault_skipping = "skipping",
    .fault_capped = "capped",
    .fault_jitter = "jitter",
    .judged = "strokes judged",
    .snapping_strokes = "snapping",
    .worst_ratio = "longest run over the angle's",
    .ratio = "fast over slow length",
    .pairs = "pairs",
    .distance = "distance (counts)",
    .fell = "short",
    .of_series = "of",
    .holds_up_to = "held up to",
    .largest_count = "largest count",
    .reports_at_largest = "reports at it",
    .share_of_fast = "of fast reports (%)",
    .events = "one-count moves and back",
    .rest = "at rest (s)",
    .per_minute = "per minute",
    .run = "The run",
    .reports = "reports",
    .strokes = "strokes",
    .x_counts = "x counts",
    .y_counts = "y counts",
    .path = "path (counts)",
    .peak = "peak speed",
    .stroke = "Stroke",
    .start = "start (s)",
    .duration = "time (s)",
    .angle = "angle (°)",
    .longest_run = "longest run",
    .predicted_run = "angle's run",
    .snap = "snapping",
    .judged_clean = "clean",
    .judged_snapping = "snapping",
    .not_judged = "not judged: {why}",
    .strokes_shortened = "The first {shown} of {total} strokes are listed.",
    .motion = "Raw motion",
};

// Fields may stand in another order than in the English text, as {total} before {shown} does in
// strokes_shortened, because fill finds them by name and not by position.
constexpr SensorTexts kChinese = {
    .title = "Quorvane 传感器报告",
    .generated = "写于 {time}（UTC）：{device} 的 {seconds} 秒记录。",
    .cpi_note = "速度单位为米/秒，按每英寸 {cpi} 计数换算。",
    .no_cpi = "速度单位为计数/秒：未知 CPI（可用 --cpi 指定，或用 quorvane-cli cpi 测量）。",
    .no_motion = "本次记录中鼠标没有发送移动。",
    .verdicts = "测试",
    .test = "测试",
    .verdict = "结论",
    .figures = "数据",
    .why_not_run = "未运行的原因",
    .not_run_note = "记录中没有符合某项测试步骤的动作时，该测试不运行。",
    .snapping = "角度吸附",
    .acceleration = "加速",
    .skipping = "丢计数",
    .cap = "计数封顶",
    .jitter = "静止抖动",
    .clean = "正常",
    .not_run = "未运行",
    .fault_snapping = "角度吸附",
    .fault_acceleration = "加速",
    .fault_deceleration = "减速",
    .fault_skipping = "丢计数",
    .fault_capped = "封顶",
    .fault_jitter = "抖动",
    .judged = "判定的划动",
    .snapping_strokes = "吸附",
    .worst_ratio = "最长连续段与角度预期之比",
    .ratio = "快速与慢速长度之比",
    .pairs = "组",
    .distance = "距离（计数）",
    .fell = "不足",
    .of_series = "共",
    .holds_up_to = "保持到",
    .largest_count = "最大计数",
    .reports_at_largest = "达到它的报告",
    .share_of_fast = "占快速报告（%）",
    .events = "一计数往返",
    .rest = "静止（秒）",
    .per_minute = "每分钟",
    .run = "整次记录",
    .reports = "报告",
    .strokes = "划动",
    .x_counts = "X 计数",
    .y_counts = "Y 计数",
    .path = "路径（计数）",
    .peak = "峰值速度",
    .stroke = "划动",
    .start = "开始（秒）",
    .duration = "时长（秒）",
    .angle = "角度（°）",
    .longest_run = "最长连续段",
    .predicted_run = "角度预期",
    .snap = "吸附",
    .judged_clean = "正常",
    .judged_snapping = "吸附",
    .not_judged = "未判定：{why}",
    .strokes_shortened = "列出了 {total} 次划动中的前 {shown} 次。",
    .motion = "原始移动",
};

// Any language other than Chinese gets the English words. The reference is to a constant table
// that lives as long as the program.
const SensorTexts &sensor_texts(Language language) {
  return language == Language::Chinese ? kChinese : kEnglish;
}

// Maps a verdict key of the JSON to the page's word for it. The keys are the same in both
// languages; only the returned text differs.
const char *verdict_text(const std::string &key, const SensorTexts &t) {
  if (key == "clean") return t.clean;
  if (key == "not_run") return t.not_run;
  if (key == "snapping") return t.fault_snapping;
  if (key == "acceleration") return t.fault_acceleration;
  if (key == "deceleration") return t.fault_deceleration;
  if (key == "skipping") return t.fault_skipping;
  if (key == "capped") return t.fault_capped;
  if (key == "jitter") return t.fault_jitter;
  return t.not_run;
}

// "label figure" pairs, each figure marked with its JSON pointer.
std::string labelled(const Json &root, const char *label, const std::string &pointer,
                     int decimals) {
  // The label is escaped here, while fig's result goes in as markup. The space after the closing
  // tag lets a line break between pairs, since the style forbids one inside a pair.
  return "<span class=\"pair\">" + escape_html(label) + " " + fig(root, pointer, decimals) +
         "</span> ";
}

// Why a stroke's snapping was not judged, in the page's language.
std::string why_not_judged(const Json &stroke, Language language) {
  const Json &reason = stroke["snapping"]["reason"];
  // A reason that is not a string, such as a JSON null, gives an empty text instead of a failed
  // conversion.
  if (!reason.is_string()) return "";
  const std::string english = reason.get<std::string>();
  // The JSON holds the reason in English whatever the page's language is, and the Chinese wording
  // is looked up from that English sentence. A reason reworded at its source therefore has to be
  // matched in that lookup.
  return language == Language::Chinese ? diagnostics::reason_in_chinese(english.c_str()) : english;
}

}  // namespace

SensorPage build_sensor_page(const diagnostics::SensorResults &results,
                             std::span<const diagnostics::MotionSample> samples,
                             const std::string &device, Language language,
                             const std::string &written) {
  const SensorTexts &t = sensor_texts(language);
  std::string sensor_json;
  diagnostics::append_sensor_json(sensor_json, results, true);

  // Comes before the JSON because write_point_counts needs the finished plots; the markup itself
  // is used only in the last section.
  const MotionPlots motion = render_motion_plots(samples, results.first_ns, language, results.cpi);
  SensorPage out;
  {
    // The writer lives only in this block, so it is gone before out.json is parsed.
    JsonWriter w(out.json);
    w.lit("{\"device\":");
    // The device name is outside text and may hold bytes that are not UTF-8, which JSON does not
    // allow.
    w.string(utf8_lossy(device));
    w.lit(",\"language\":");
    w.string(language_code(language));
    w.lit(",\"sensor\":");
    // Already a JSON value, so it is put in as it stands; written as a string it would be quoted
    // and the /sensor/ pointers would find nothing.
    w.raw(sensor_json);
    w.lit(",\"plots\":");
    write_point_counts(w, motion);
    w.lit("}");
  }
  // The figures shown are read back from the JSON, so that the page cannot disagree with it.
  const Json root = Json::parse(out.json);
  // Refers into root, as do the values taken from it below, so root has to outlive them all.
  const Json &s = root.at("sensor");

  Page page;
  page.language = language;
  page.title = t.title;
  // The device comes last on purpose of order: fill works through the values in turn, so a name
  // that contains "{time}" is not expanded once the time has been filled in.
  page.notes.push_back(
      fill(t.generated,
           {{"time", written}, {"seconds", num(results.seconds(), 3)}, {"device", device}}));
  page.notes.emplace_back(results.cpi ? fill(t.cpi_note, {{"cpi", num(*results.cpi, 0)}})
                                      : std::string(t.no_cpi));
  // Only an alert is added; the sections below are still built for a run without reports.
  if (results.reports == 0) page.alerts.emplace_back(t.no_motion);
  page.checks.push_back({device, diagnostics::sensor_check_lines(results)});
  // Speeds in one unit throughout, said once in the notes above: m/s with a CPI.
  const bool metres = results.cpi.has_value();
  // Swaps the unit at the end of a pointer: with a CPI, "/sensor/run/peak_cps" loses its last
  // three characters and becomes "/sensor/run/peak_mps". The key passed in has to end in "cps",
  // and the JSON has to carry its "mps" twin.
  const auto speed_key = [metres](const std::string &cps_key) {
    return metres ? cps_key.substr(0, cps_key.size() - 3) + "mps" : cps_key;
  };
  // Metres per second are small numbers and need decimals; counts per second are shown whole.
  const int speed_decimals = metres ? 3 : 0;
  // The class names after "verdict-" are tied to the JSON's keys clean and not_run, underscore
  // included; the faults share one class.
  page.css = chart_css() +
             ".pair{white-space:nowrap;margin-right:10px}"
             ".verdict-fault{color:#b3261e;font-weight:600}"
             ".verdict-clean{color:#1b6e2d}.verdict-not_run{color:#666}";

  // The verdicts, one row per test, with the figures behind them and why a test did not run.
  struct Row {
    // A row's key is both the test's member under "sensor" and the row's data-test value. It is
    // not the verdict: the test "cap" reports the fault "capped".
    const char *name;
    const char *key;
    std::string figures;
  };
  // The figures are finished markup and go into their cells unescaped. The number of pairs is the
  // length of a JSON array, which has no figure of its own to point at, so it is written without
  // fig.
  const Row rows[] = {
      {t.snapping, "snapping",
       labelled(root, t.judged, "/sensor/snapping/judged", 0) +
           labelled(root, t.snapping_strokes, "/sensor/snapping/snapping", 0) +
           labelled(root, t.worst_ratio, "/sensor/snapping/worst_ratio", 2)},
      {t.acceleration, "acceleration",
       labelled(root, t.ratio, "/sensor/acceleration/ratio", 3) + "<span class=\"pair\">" +
           escape_html(t.pairs) + " " + std::to_string(s["acceleration"]["pairs"].size()) +
           "</span>"},
      {t.skipping, "skipping",
       labelled(root, t.distance, "/sensor/skipping/distance_counts", 0) +
           labelled(root, t.fell, "/sensor/skipping/fell", 0) +
           labelled(root, t.of_series, "/sensor/skipping/series", 0) +
           labelled(root, t.holds_up_to, speed_key("/sensor/skipping/holds_up_to_cps"),
                    speed_decimals)},
      {t.cap, "cap",
       labelled(root, t.largest_count, "/sensor/cap/largest_count", 0) +
           labelled(root, t.reports_at_largest, "/sensor/cap/reports_at_largest", 0) +
           labelled(root, t.share_of_fast, "/sensor/cap/share_of_fast_pct", 1)},
      {t.jitter, "jitter",
       labelled(root, t.events, "/sensor/jitter/events", 0) +
           labelled(root, t.rest, "/sensor/jitter/rest_s", 1) +
           labelled(root, t.per_minute, "/sensor/jitter/per_minute", 2)},
  };
  std::string body = "<table class=\"verdicts\"><tr>" + th(t.test, true) + th(t.verdict, true) +
                     th(t.figures, true) + th(t.why_not_run, true) + "</tr>\n";
  for (const Row &row : rows) {
    const Json &test = s[row.key];
    const std::string key = test["verdict"].get<std::string>();
    // For the verdict "capped" the class is verdict-fault, data-verdict stays "capped" in either
    // language, and the visible word comes from verdict_text.
    const std::string cls =
        key == "clean" || key == "not_run" ? "verdict-" + key : std::string("verdict-fault");
    body += "<tr data-test=\"" + std::string(row.key) + "\">" + td(escape_html(row.name), true) +
            td("<span class=\"verdict " + cls + "\" data-verdict=\"" + escape_html(key) + "\">" +
                   escape_html(verdict_text(key, t)) + "</span>",
               true) +
            td(row.figures, true);
    // Stays empty when the test gives no reason, but the cell is still written so that the row
    // keeps its four columns.
    std::string why;
    if (test["reason"].is_string()) {
      why = test["reason"].get<std::string>();
      if (language == Language::Chinese) why = diagnostics::reason_in_chinese(why.c_str());
    }
    body += td(escape_html(why), true) + "</tr>\n";
  }
  body += "</table>\n" + note(t.not_run_note);
  page.sections.push_back({"verdicts", t.verdicts, body});

  // The run.
  body = "<p>" + labelled(root, t.reports, "/sensor/run/reports", 0) +
         labelled(root, t.strokes, "/sensor/run/strokes", 0) +
         labelled(root, t.x_counts, "/sensor/run/x_counts", 0) +
         labelled(root, t.y_counts, "/sensor/run/y_counts", 0) +
         labelled(root, t.path, "/sensor/run/path_counts", 0) +
         labelled(root, t.peak, speed_key("/sensor/run/peak_cps"), speed_decimals) + "</p>\n";
  page.sections.push_back({"run", t.run, body});

  // The strokes.
  const Json &strokes = s["strokes"];
  // Without strokes the section is left out altogether; the run's section above still shows their
  // count.
  if (!strokes.empty()) {
    body = "<table class=\"strokes\"><tr>" + th(t.stroke) + th(t.start) + th(t.duration) +
           th("dx") + th("dy") + th(t.path) + th(t.angle) + th(t.peak) + th(t.longest_run) +
           th(t.predicted_run) + th(t.snap, true) + "</tr>\n";
    for (size_t i = 0; i < strokes.size(); ++i) {
      // Pointers count from zero and the first column from one: the first stroke reads
      // "/sensor/strokes/0/dx" and is shown as 1.
      const std::string q = "/sensor/strokes/" + std::to_string(i) + "/";
      // Only "clean" and "snapping" are judgements; anything else is shown as not judged, with the
      // reason.
      const Json &judgement = strokes[i]["snapping"]["judgement"];
      body +=
          "<tr>" + td(std::to_string(i + 1)) + td(fig(root, q + "start_s", 3)) +
          td(fig(root, q + "duration_s", 3)) + td(fig(root, q + "dx", 0)) +
          td(fig(root, q + "dy", 0)) + td(fig(root, q + "path_counts", 0)) +
          td(fig(root, q + "angle_deg", 2)) +
          td(fig(root, speed_key(q + "peak_cps"), speed_decimals)) +
          td(fig(root, q + "snapping/longest_run", 0)) +
          td(fig(root, q + "snapping/predicted_run", 1)) +
          td(escape_html(judgement == "clean" ? std::string(t.judged_clean)
                         : judgement == "snapping"
                             ? std::string(t.judged_snapping)
                             : fill(t.not_judged, {{"why", why_not_judged(strokes[i], language)}})),
             true) +
          "</tr>\n";
    }
    body += "</table>\n";
    // results.strokes counts the whole run while the JSON may list fewer, so the note appears only
    // when some were left out.
    if (results.strokes > strokes.size()) {
      body += note(fill(t.strokes_shortened, {{"shown", std::to_string(strokes.size())},
                                              {"total", std::to_string(results.strokes)}}));
    }
    page.sections.push_back({"strokes", t.strokes, body});
  }

  // The raw motion.
  page.sections.push_back({"motion", t.motion, motion.html});

  // The page embeds the very text the figures were read from, so the pointers in the markup
  // resolve against it.
  page.json = out.json;
  out.html = write_page(page);
  return out;
}

}  // namespace qvn::report_html
