/*
 * Holds the words of the mouse report in English and Chinese, and fills values into them. texts
 * picks one of two constant tables by language, and fill replaces the named fields in a text taken
 * from a table. Since fields are found by name, each language can place them in its own order. The
 * tables are built once at program start and are not changed afterwards, so they can be read from
 * several threads.
 */
#include "pages/texts.h"

#include <cstring>

namespace qvn::report_html {
namespace {

// Names in braces are fields for fill and have to match the names its callers pass. The lists are
// read by position: axis_names, positive and negative each put the vertical wheel first, so "Up"
// and "Down" belong to it and "Right" and "Left" to the horizontal one. Limits written out in the
// sentences, such as 100 counts or 100 ms, are plain text, so a change to those limits has to be
// made here in both languages. The empty plot member keeps the defaults of PlotTexts.
const Texts kEnglish = {
    .title = "Quorvane mouse report",
    .generated = "Recorded for {seconds} s, written {time} UTC; {mice} mice.",
    .language_note = "Language: English",
    .no_mouse =
        "No mouse could be read during the run, so nothing was recorded. Reading the mice's nodes "
        "needs permission: the udev rule of the Quorvane package, or the input group.",
    .no_input = "Nothing came from this mouse during the run.",
    .not_device_level =
        "Buttons, wheels and motion could not be read at device level for this mouse (on Linux: "
        "no readable evdev node): only its report timing is shown.",
    .overview = "Overview",
    .mouse = "Mouse",
    .timing = "Report intervals",
    .no_timing = "No report times came from this mouse.",
    .reports = "Reports",
    .rate = "Mean rate while moving (Hz)",
    .nominal_rate = "Nominal rate (Hz)",
    .intervals = "Intervals",
    .idle_gaps = "Idle gaps",
    .mean = "Mean interval (µs)",
    .stddev = "Standard deviation (µs)",
    .late = "Late (%)",
    .early = "Early (%)",
    .duration = "Duration (s)",
    .per_second = "Reports per second",
    .second = "Second",
    .reports_per_second = "Reports",
    .buttons = "Buttons",
    .button_names = {"Left", "Right", "Middle", "Back (side)", "Forward (side)"},
    .presses = "Presses",
    .releases = "Releases",
    .bounces = "Suspected bounces",
    .shortest_bounce = "Shortest bounce (ms)",
    .shortest_press_gap = "Shortest press-to-press (ms)",
    .chatter_note =
        "A press that follows the release of the same button within {ms} ms is a suspected bounce "
        "(switch chatter, read by a desktop as a double click).",
    .held = "held",
    .bounce = "bounce",
    .no_buttons = "No button was pressed.",
    .wheel = "Wheel",
    .axis_names = {"Vertical wheel", "Horizontal wheel"},
    .positive = {"Up", "Right"},
    .negative = {"Down", "Left"},
    .reversals = "Reversals",
    .reversal = "reversal",
    .reversal_note =
        "A single step against a run of at least three steps the other way, within 100 ms on each "
        "side, is a reversal.",
    .step_up = "step up / right",
    .step_down = "step down / left",
    .no_wheel = "The wheel did not move.",
    .strokes = "Strokes with the left button held",
    .strokes_note =
        "Each stroke made while the left button was held: the mouse's own counts and the angle. "
        "Give --distance to have them read as CPI.",
    .strokes_note_distance =
        "Each stroke made while the left button was held, read as CPI over {distance}.",
    .stroke = "Stroke",
    .counts = "Counts",
    .angle = "Angle (°)",
    .cpi = "CPI",
    .verdict = "Verdict",
    .no_strokes = "No stroke: the left button was not held while the mouse moved.",
    .verdict_measured = "measured",
    .verdict_too_short = "too short (under 100 counts)",
    .verdict_device_changed = "the mouse left during the stroke",
    .mean_cpi = "Mean CPI",
    .motion = "Raw motion",
    .x_counts = "x counts",
    .y_counts = "y counts",
    .speed = "Speed (counts/s)",
    .path = "X–Y path (counts)",
    .time_axis = "time (s)",
    .no_motion = "The mouse did not move.",
    .motion_note = "The mouse's own counts per report, before any acceleration.",
    .shortened = "Showing {shown} of {total}.",
    .generated_one = "Recorded for {seconds} s, written {time} UTC; 1 mouse.",
    .skipped = "Skipped polls (%)",
    .off_grid_note =
        "Late: an interval off the poll grid, a report that was delayed. Skipped polls: an interval "
        "of a whole number of poll intervals, when the mouse had nothing to send (normal when it "
        "moves slowly). Both are judged against the mouse's own nominal rate.",
    .partial_steps = "{units} of {per_step} units (less than one whole step)",
    .plot = {},
};

// Built by a function because part of the words comes from another call, which a plain list of
// members could not merge in. A member not set here keeps the default that PlotTexts gives it.
report_timing::PlotTexts chinese_plot() {
  report_timing::PlotTexts t;
  // Assigns only the RateWords part of t, through a reference to that base, and leaves the other
  // members alone. It comes first so that nothing set below could be overwritten by it.
  static_cast<report_timing::RateWords &>(t) = report_timing::chinese_rate_words();
  t.intervals = "间隔";
  t.mean = "平均";
  t.sd = "标准差";
  t.late = "延迟";
  t.early = "提前";
  t.skipped = "跳过的轮询";
  t.above = "高于";
  t.time_axis = "时间（秒）";
  t.interval_axis = "间隔（µs）";
  t.beyond = "超出";
  t.no_reports = "没有报告";
  return t;
}

// Mirrors the English table member for member. As chinese_plot runs during static initialization,
// a static object in another source file must not read this table while it is being constructed:
// the order between files is not fixed.
const Texts kChinese = {
    .title = "Quorvane 鼠标报告",
    .generated = "记录 {seconds} 秒，写于 {time} UTC；共 {mice} 个鼠标。",
    .language_note = "语言：中文",
    .no_mouse =
        "运行期间无法读取任何鼠标，因此没有记录到数据。读取鼠标设备节点需要权限：Quorvane "
        "软件包的 udev 规则，或 input 组。",
    .no_input = "运行期间此鼠标没有任何输入。",
    .not_device_level =
        "此鼠标的按键、滚轮和移动无法在设备层读取（Linux 上：没有可读的 evdev 节点）：只显示报告时间。",
    .overview = "概览",
    .mouse = "鼠标",
    .timing = "报告间隔",
    .no_timing = "此鼠标没有报告时间数据。",
    .reports = "报告数",
    .rate = "移动时平均报告率（Hz）",
    .nominal_rate = "标称报告率（Hz）",
    .intervals = "间隔数",
    .idle_gaps = "空闲间隔",
    .mean = "平均间隔（µs）",
    .stddev = "标准差（µs）",
    .late = "延迟（%）",
    .early = "提前（%）",
    .duration = "时长（秒）",
    .per_second = "每秒报告数",
    .second = "秒",
    .reports_per_second = "报告数",
    .buttons = "按键",
    .button_names = {"左键", "右键", "中键", "后退侧键", "前进侧键"},
    .presses = "按下",
    .releases = "松开",
    .bounces = "疑似抖动",
    .shortest_bounce = "最短抖动间隔（毫秒）",
    .shortest_press_gap = "最短两次按下间隔（毫秒）",
    .chatter_note =
        "同一按键松开后 {ms} 毫秒内再次按下，视为疑似抖动（微动连击，桌面会当作双击）。",
    .held = "按住",
    .bounce = "抖动",
    .no_buttons = "没有按下任何按键。",
    .wheel = "滚轮",
    .axis_names = {"垂直滚轮", "水平滚轮"},
    .positive = {"向上", "向右"},
    .negative = {"向下", "向左"},
    .reversals = "反转",
    .reversal = "反转",
    .reversal_note = "在至少三格同向滚动之中、前后各 100 毫秒内出现的单格反向滚动，视为反转。",
    .step_up = "向上 / 向右一格",
    .step_down = "向下 / 向左一格",
    .no_wheel = "滚轮没有转动。",
    .strokes = "按住左键的划动",
    .strokes_note = "按住左键时的每次划动：鼠标自身的计数和角度。加上 --distance 即可换算为 CPI。",
    .strokes_note_distance = "按住左键时的每次划动，按 {distance} 换算为 CPI。",
    .stroke = "划动",
    .counts = "计数",
    .angle = "角度（°）",
    .cpi = "CPI",
    .verdict = "结果",
    .no_strokes = "没有划动：移动鼠标时没有按住左键。",
    .verdict_measured = "已测量",
    .verdict_too_short = "过短（少于 100 计数）",
    .verdict_device_changed = "划动期间鼠标断开",
    .mean_cpi = "平均 CPI",
    .motion = "原始移动",
    .x_counts = "X 计数",
    .y_counts = "Y 计数",
    .speed = "速度（计数/秒）",
    .path = "X–Y 轨迹（计数）",
    .time_axis = "时间（秒）",
    .no_motion = "鼠标没有移动。",
    .motion_note = "鼠标每个报告自身的计数，未经任何加速。",
    .shortened = "显示 {total} 个中的 {shown} 个。",
    .generated_one = "记录 {seconds} 秒，写于 {time} UTC；共 1 个鼠标。",
    .skipped = "跳过的轮询（%）",
    .off_grid_note =
        "延迟：偏离轮询节拍的间隔，即被延误的报告。跳过的轮询：恰为整数个轮询间隔的间隔，此时鼠标无数据可发"
        "（慢速移动时属正常）。两者都以鼠标自身的标称报告率为准。",
    .partial_steps = "{units} / {per_step} 单位（不足完整一格）",
    .plot = chinese_plot(),
};

}  // namespace

// Any language other than Chinese gets English. The reference stays valid for the rest of the
// program, so callers may keep it.
const Texts &texts(Language language) {
  return language == Language::Chinese ? kChinese : kEnglish;
}

// Replaces every occurrence of each named field, one value after another in the order given. For
// "Showing {shown} of {total}." with shown 5 and total 12, the first pass gives "Showing 5 of
// {total}." and the second "Showing 5 of 12.". A field without a value stays in the text as it is,
// and a value without a field has no effect. Later passes also search the text put in by earlier
// ones, so outside text belongs last in the list. Nothing is escaped for HTML here.
std::string fill(const char *text,
                 std::initializer_list<std::pair<const char *, std::string>> values) {
  // Works on a copy, so the table's text is left as it was. The pointer must not be null.
  std::string out = text;
  for (const auto &[name, value] : values) {
    const std::string field = std::string("{") + name + "}";
    // The search goes on behind the inserted value, so a value that contains its own field, such
    // as "{device}" for device, is not expanded again and the loop ends.
    for (size_t at = out.find(field); at != std::string::npos;
         at = out.find(field, at + value.size())) {
      out.replace(at, field.size(), value);
    }
  }
  return out;
}

}  // namespace qvn::report_html
