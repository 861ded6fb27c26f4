/*
 * Supplies the wording of a mouse report in two languages and puts run-time values into it. Each
 * language is one constant table of UTF-8 strings, and texts() hands out the table for a language.
 * Entries that need values carry named fields such as {seconds} or {ms}, which fill() replaces in
 * a copy, so the tables themselves stay unchanged. The field names in the tables must therefore
 * match the names that callers pass to fill().
 */
#include "report_html/texts.h"

#include <cstring>

namespace qvn::report_html {
namespace {

// Entries are matched to the members of Texts by position, so an entry added, removed or moved
// here needs the same change in kChinese. Neighbouring literals without a comma between them form
// one entry: a lost comma would merge two texts and shift all that follow. The closing {} leaves
// the plot texts at their defaults, while kChinese fills that place from chinese_plot().
const Texts kEnglish = {
    "Quorvane mouse report",
    "Recorded for {seconds} s, written {time} UTC; {mice} mice.",
    "Language: English",
    "No mouse could be read during the run, so nothing was recorded. Reading the mice's nodes "
    "needs permission: the udev rule of the Quorvane package, or the input group.",
    "Nothing came from this mouse during the run.",
    "Buttons, wheels and motion could not be read at device level for this mouse (on Linux: "
    "no readable evdev node): only its report timing is shown.",
    "Overview",
    "Mouse",
    "Report intervals",
    "No report times came from this mouse.",
    "Reports",
    "Mean rate while moving (Hz)",
    "Nominal rate (Hz)",
    "non-standard",
    "Intervals",
    "Idle gaps",
    "Mean interval (µs)",
    "Standard deviation (µs)",
    "Late (%)",
    "Early (%)",
    "Duration (s)",
    "Reports per second",
    "Second",
    "Reports",
    "Buttons",
    {"Left", "Right", "Middle", "Back (side)", "Forward (side)"},
    "Presses",
    "Releases",
    "Suspected bounces",
    "Shortest bounce (ms)",
    "Shortest press-to-press (ms)",
    "A press that follows the release of the same button within {ms} ms is a suspected bounce "
    "(switch chatter, read by a desktop as a double click).",
    "held",
    "bounce",
    "No button was pressed.",
    "Wheel",
    {"Vertical wheel", "Horizontal wheel"},
    {"Up", "Right"},
    {"Down", "Left"},
    "Reversals",
    "reversal",
    "A single step against a run of at least three steps the other way, within 100 ms on each "
    "side, is a reversal.",
    "step up / right",
    "step down / left",
    "The wheel did not move.",
    "Strokes with the left button held",
    "Each stroke made while the left button was held: the mouse's own counts and the angle. "
    "Give --distance to have them read as CPI.",
    "Each stroke made while the left button was held, read as CPI over {distance}.",
    "Stroke",
    "Counts",
    "Angle (°)",
    "CPI",
    "Verdict",
    "No stroke: the left button was not held while the mouse moved.",
    "measured",
    "too short (under 100 counts)",
    "the mouse left during the stroke",
    "Mean CPI",
    "Raw motion",
    "x counts",
    "y counts",
    "Speed (counts/s)",
    "X–Y path (counts)",
    "time (s)",
    "The mouse did not move.",
    "The mouse's own counts per report, before any acceleration.",
    "Showing {shown} of {total}.",
    "Recorded for {seconds} s, written {time} UTC; 1 mouse.",
    "Skipped polls (%)",
    "too few reports to name a rate",
    "Late: an interval off the poll grid, a report that was delayed. Skipped polls: an interval "
    "of a whole number of poll intervals, when the mouse had nothing to send (normal when it "
    "moves slowly). Both are judged against the mouse's own nominal rate.",
    "{units} of {per_step} units (less than one whole step)",
    {},
};

// Sets the plot labels by member name rather than by position, so their order here is free. A
// member that is not assigned keeps its default from PlotTexts.
report_timing::PlotTexts chinese_plot() {
  report_timing::PlotTexts t;
  t.rate = "报告率";
  t.nominal = "标称";
  t.non_standard = "非标准";
  t.intervals = "间隔";
  t.mean = "平均";
  t.sd = "标准差";
  t.late = "延迟";
  t.early = "提前";
  t.skipped = "跳过的轮询";
  t.above = "高于";
  // Same wording as the matching entry in kChinese; change both together so that plot and page
  // agree.
  t.too_few = "报告太少，无法确定报告率";
  t.time_axis = "时间（秒）";
  t.interval_axis = "间隔（µs）";
  t.beyond = "超出";
  t.no_reports = "没有报告";
  return t;
}

// Follows the entry order of kEnglish. Field names stay in English and must be spelled exactly as
// there, but they may stand in another order within a sentence: {total} comes before {shown} here,
// which works because fill() searches by name. The last entry calls a function, so this table may
// be built during static initialisation; static initialisers in other source files should not rely
// on it.
const Texts kChinese = {
    "Quorvane 鼠标报告",
    "记录 {seconds} 秒，写于 {time} UTC；共 {mice} 个鼠标。",
    "语言：中文",
    "运行期间无法读取任何鼠标，因此没有记录到数据。读取鼠标设备节点需要权限：Quorvane "
    "软件包的 udev 规则，或 input 组。",
    "运行期间此鼠标没有任何输入。",
    "此鼠标的按键、滚轮和移动无法在设备层读取（Linux 上：没有可读的 evdev 节点）：只显示报告时间。",
    "概览",
    "鼠标",
    "报告间隔",
    "此鼠标没有报告时间数据。",
    "报告数",
    "移动时平均报告率（Hz）",
    "标称报告率（Hz）",
    "非标准",
    "间隔数",
    "空闲间隔",
    "平均间隔（µs）",
    "标准差（µs）",
    "延迟（%）",
    "提前（%）",
    "时长（秒）",
    "每秒报告数",
    "秒",
    "报告数",
    "按键",
    {"左键", "右键", "中键", "后退侧键", "前进侧键"},
    "按下",
    "松开",
    "疑似抖动",
    "最短抖动间隔（毫秒）",
    "最短两次按下间隔（毫秒）",
    "同一按键松开后 {ms} 毫秒内再次按下，视为疑似抖动（微动连击，桌面会当作双击）。",
    "按住",
    "抖动",
    "没有按下任何按键。",
    "滚轮",
    {"垂直滚轮", "水平滚轮"},
    {"向上", "向右"},
    {"向下", "向左"},
    "反转",
    "反转",
    "在至少三格同向滚动之中、前后各 100 毫秒内出现的单格反向滚动，视为反转。",
    "向上 / 向右一格",
    "向下 / 向左一格",
    "滚轮没有转动。",
    "按住左键的划动",
    "按住左键时的每次划动：鼠标自身的计数和角度。加上 --distance 即可换算为 CPI。",
    "按住左键时的每次划动，按 {distance} 换算为 CPI。",
    "划动",
    "计数",
    "角度（°）",
    "CPI",
    "结果",
    "没有划动：移动鼠标时没有按住左键。",
    "已测量",
    "过短（少于 100 计数）",
    "划动期间鼠标断开",
    "平均 CPI",
    "原始移动",
    "X 计数",
    "Y 计数",
    "速度（计数/秒）",
    "X–Y 轨迹（计数）",
    "时间（秒）",
    "鼠标没有移动。",
    "鼠标每个报告自身的计数，未经任何加速。",
    "显示 {total} 个中的 {shown} 个。",
    "记录 {seconds} 秒，写于 {time} UTC；共 1 个鼠标。",
    "跳过的轮询（%）",
    "报告太少，无法确定报告率",
    "延迟：偏离轮询节拍的间隔，即被延误的报告。跳过的轮询：恰为整数个轮询间隔的间隔，此时鼠标无数据可发"
    "（慢速移动时属正常）。两者都以鼠标自身的标称报告率为准。",
    "{units} / {per_step} 单位（不足完整一格）",
    chinese_plot(),
};

}  // namespace

// Any value other than Language::Chinese gets the English table. The reference is to a static
// object, so callers need not copy it.
const Texts &texts(Language language) {
  return language == Language::Chinese ? kChinese : kEnglish;
}

// Handles the pairs in the order given, replacing every occurrence of each field. With shown = 5
// and total = 20, "Showing {shown} of {total}." becomes "Showing 5 of 20." A field without a pair
// stays in the text as written, and a pair without a field changes nothing. Values go in verbatim,
// with no HTML escaping, and a later pair also searches the text that earlier ones inserted. The
// text must not be null.
std::string fill(const char *text,
                 std::initializer_list<std::pair<const char *, std::string>> values) {
  std::string out = text;
  for (const auto &[name, value] : values) {
    // The braces are part of the search, so in "{units} of {per_step} units" only the first
    // "units" is replaced. Callers pass names without braces.
    const std::string field = std::string("{") + name + "}";
    // The search resumes behind the inserted value, so a value that contains its own field cannot
    // cause an endless loop. In the example above, {shown} is found at 8 and the next search
    // starts at 9.
    for (size_t at = out.find(field); at != std::string::npos;
         at = out.find(field, at + value.size())) {
      out.replace(at, field.size(), value);
    }
  }
  return out;
}

}  // namespace qvn::report_html
