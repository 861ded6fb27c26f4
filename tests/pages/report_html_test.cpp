#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "pages/motion_plot.h"
#include "pages/page.h"
#include "pages/report.h"
#include "pages/texts.h"

namespace qvn::report_html {
namespace {

using Json = nlohmann::json;
constexpr int64_t kMs = 1'000'000;

// ---- what a reader of the page finds ----

Json embedded_json(const std::string &html) {
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const size_t from = html.find(open);
  EXPECT_NE(from, std::string::npos);
  const size_t to = html.find("</script>", from);
  EXPECT_NE(to, std::string::npos);
  return Json::parse(html.substr(from + open.size(), to - from - open.size()));
}

struct ShownFigure {
  std::string pointer;
  int decimals;
  std::string text;
};
std::vector<ShownFigure> shown_figures(const std::string &html) {
  static const std::regex kFig(
      "<span class=\"fig\" data-json=\"([^\"]*)\" data-decimals=\"([0-9]+)\">([^<]*)</span>");
  std::vector<ShownFigure> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kFig); it != std::sregex_iterator();
       ++it) {
    out.push_back({(*it)[1], std::stoi((*it)[2]), (*it)[3]});
  }
  return out;
}

// Every figure shown is the JSON's value at its pointer, rounded as shown.
void expect_figures_match(const std::string &html, const Json &json) {
  const auto figures = shown_figures(html);
  for (const ShownFigure &f : figures) {
    const Json::json_pointer pointer(f.pointer);
    ASSERT_TRUE(json.contains(pointer)) << f.pointer;
    const Json &v = json.at(pointer);
    if (v.is_null()) {
      EXPECT_EQ(f.text, "—") << f.pointer;
      continue;
    }
    ASSERT_TRUE(v.is_number()) << f.pointer;
    const double shown = std::stod(f.text);
    EXPECT_LE(std::fabs(shown - v.get<double>()), 0.5 * std::pow(10.0, -f.decimals) + 1e-9)
        << f.pointer << ": shown " << f.text << ", JSON " << v;
  }
}

// The data-points of every chart of kind `plot`, in page order.
std::vector<size_t> chart_points(const std::string &html, const std::string &plot) {
  const std::regex re("data-plot=\"" + plot + "\"[^>]*data-points=\"([0-9]+)\"");
  std::vector<size_t> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back(std::stoul((*it)[1]));
  }
  return out;
}

size_t count(const std::string &haystack, const std::string &needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// ---- streams shaped like real mice ----

diagnostics::DeviceEvent event(diagnostics::DeviceEventKind kind, int64_t t, uint32_t button = 0,
                               int64_t value = 0, int32_t dx = 0, int32_t dy = 0) {
  diagnostics::DeviceEvent e{};
  e.kind = kind;
  e.button = button;
  e.value = value;
  e.timestamp = static_cast<uint64_t>(t);
  e.dx = dx;
  e.dy = dy;
  return e;
}

// Report times over `seconds`: a 500 Hz mouse moved slowly (bursts of 2 to 9 reports 2 ms
// apart, then a rest of 4 to 38 ms), a PS/2 mouse at about 83 Hz, or a 1000 Hz mouse read by a
// clock that ticks in whole milliseconds (intervals of 0, 1 and 2 ms).
enum class Shape { Bursts500, Ps2, WholeMs1000 };
std::vector<int64_t> report_times(Shape shape, double seconds) {
  std::vector<int64_t> t;
  uint32_t seed = 12345;
  const auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const int64_t end = static_cast<int64_t>(seconds * 1e9) + 5'000 * kMs;
  for (int64_t now = 5'000 * kMs; now < end;) {
    switch (shape) {
      case Shape::Bursts500: {
        const uint32_t burst = 2 + next(8);
        for (uint32_t i = 0; i < burst; ++i, now += 2 * kMs) t.push_back(now);
        now += (4 + static_cast<int64_t>(next(35))) * kMs - 2 * kMs;
        break;
      }
      case Shape::Ps2:
        t.push_back(now);
        now += 12'048'000;
        break;
      case Shape::WholeMs1000:
        // The true time jitters by up to ±300 µs; the clock shows whole milliseconds.
        t.push_back((now + (static_cast<int64_t>(next(600)) - 300) * 1000) / kMs * kMs);
        now += kMs;
        break;
    }
  }
  return t;
}

// Feeds a whole mouse: its report times, a motion record per report, a left switch that
// bounces once (released and pressed again 3 ms apart), a clean right double click 120 ms
// apart, and a wheel run up with one step down inside it.
void feed_mouse(RunRecorder &run, const std::string &name, const std::vector<int64_t> &t) {
  run.add_reports(name, t);
  const int64_t t0 = t.front();
  std::vector<std::pair<int64_t, diagnostics::DeviceEvent>> records;
  for (size_t i = 0; i < t.size(); ++i) {
    records.push_back({t[i], event(diagnostics::DeviceEventKind::Motion, t[i], 0, 0,
                                   2 + static_cast<int>(i % 3), -1)});
  }
  const auto at = [&](int64_t ms, diagnostics::DeviceEvent e) {
    e.timestamp = static_cast<uint64_t>(t0 + ms * kMs);
    records.push_back({t0 + ms * kMs, e});
  };
  using K = diagnostics::DeviceEventKind;
  at(100, event(K::Button, 0, 1, 1));
  at(180, event(K::Button, 0, 1, 0));
  at(183, event(K::Button, 0, 1, 1));
  at(260, event(K::Button, 0, 1, 0));
  at(400, event(K::Button, 0, 2, 1));
  at(450, event(K::Button, 0, 2, 0));
  at(570, event(K::Button, 0, 2, 1));
  at(620, event(K::Button, 0, 2, 0));
  for (int i = 0; i < 7; ++i) at(700 + 30 * i, event(K::Wheel, 0, 0, i == 3 ? -1 : 1));
  std::stable_sort(records.begin(), records.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &[time, e] : records) run.add_record(name, e);
}

Report report_of(Shape shape, Language language) {
  ReportSettings settings;
  settings.seconds = 3;
  RunRecorder run(settings);
  feed_mouse(run, "/dev/input/event7", report_times(shape, 3));
  run.finish();
  return build_report(run, language, "2026-01-02 03:04:05");
}

TEST(ReportPage, RealShapedStreamsShowTheJsonsFiguresAndPoints) {
  struct Case {
    const char *name;
    Shape shape;
    uint32_t nominal_hz;
    bool standard;
  };
  const Case cases[] = {
      {"500 Hz moved slowly", Shape::Bursts500, 500, true},
      {"PS/2 at 83 Hz", Shape::Ps2, 83, false},
      {"1000 Hz on a whole-ms clock", Shape::WholeMs1000, 1000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (Language language : {Language::English, Language::Chinese}) {
      const Report r = report_of(c.shape, language);
      const Json json = embedded_json(r.html);
      EXPECT_EQ(json, Json::parse(r.json));
      EXPECT_GT(shown_figures(r.html).size(), 30u);
      expect_figures_match(r.html, json);
      ASSERT_EQ(json["mice"].size(), 1u);
      const Json &m = json["mice"][0];
      EXPECT_EQ(m["timing"]["nominal_hz"], c.nominal_hz);
      EXPECT_EQ(m["timing"]["nominal_standard"], c.standard);

      // The rate per second adds up to the run's reports.
      uint64_t per_second = 0;
      for (const Json &s : m["per_second"]) per_second += s["reports"].get<uint64_t>();
      EXPECT_EQ(per_second, m["timing"]["reports"].get<uint64_t>());
      EXPECT_EQ(chart_points(r.html, "seconds"), std::vector<size_t>{m["per_second"].size()});
      EXPECT_EQ(m["plots"]["seconds"], m["per_second"].size());

      // One point per interval, and one per motion report, as the JSON counts them.
      EXPECT_EQ(m["plots"]["intervals"], m["timing"]["intervals"]);
      EXPECT_NE(r.html.find("data-points=\"" + m["plots"]["intervals"].dump() + "\""),
                std::string::npos);
      EXPECT_EQ(m["plots"]["motion"]["x"], m["motion"]["reports"]);
      EXPECT_EQ(chart_points(r.html, "x"), std::vector<size_t>{m["plots"]["motion"]["x"]});
      EXPECT_EQ(chart_points(r.html, "path"),
                std::vector<size_t>{m["plots"]["motion"]["path"].get<size_t>()});
      EXPECT_EQ(m["plots"]["motion"]["path"], m["motion"]["reports"].get<size_t>() + 1);
      // Same-time reports are taken with the next: a speed, never an infinite one.
      EXPECT_GT(m["plots"]["motion"]["speed"].get<size_t>(), 0u);
      EXPECT_EQ(r.html.find("nan"), std::string::npos);
      EXPECT_EQ(r.html.find("inf\""), std::string::npos);

      // The bounce and the reversal, in the figures and marked on the timelines.
      const Json &left = m["clicks"]["buttons"]["left"];
      EXPECT_EQ(left["bounce_count"], 1);
      EXPECT_EQ(m["clicks"]["buttons"]["right"]["bounce_count"], 0);
      EXPECT_EQ(m["clicks"]["wheel"]["reversal_count"], 1);
      EXPECT_EQ(m["plots"]["buttons"]["left"]["held"], left["presses"]);
      EXPECT_EQ(m["plots"]["buttons"]["left"]["bounces"], 1);
      EXPECT_NE(r.html.find("data-button=\"left\" data-held=\"2\" data-bounces=\"1\""),
                std::string::npos);
      EXPECT_NE(r.html.find("data-button=\"right\" data-held=\"2\" data-bounces=\"0\""),
                std::string::npos);
      EXPECT_NE(r.html.find("data-axis=\"wheel\" data-steps=\"7\" data-reversals=\"1\""),
                std::string::npos);
      EXPECT_EQ(count(r.html, "<circle class=\"bounce\""), 1u);
      EXPECT_EQ(count(r.html, "<circle class=\"reversal\""), 1u);
      EXPECT_EQ(count(r.html, "<line class=\"mark"), 7u);
      // The left button held while the mouse moved made strokes: counts and angle, no CPI
      // without a distance.
      ASSERT_FALSE(m["strokes"].empty());
      for (const Json &s : m["strokes"]) EXPECT_TRUE(s["cpi"].is_null());
    }
  }
}

// A high-resolution wheel turned less than a notch was read: the page shows its units and the
// wheel's line says so; whole steps stay whole steps. The verdicts come first in both languages.
TEST(ReportPage, PartialNotchAndVerdicts) {
  using K = diagnostics::DeviceEventKind;
  for (const Language language : {Language::English, Language::Chinese}) {
    ReportSettings settings;
    settings.seconds = 1;
    RunRecorder run(settings);
    for (int i = 1; i <= 6; ++i) run.add_record("m", event(K::Wheel, i * 10 * kMs, 0, 0, -15 * i));
    run.finish();
    const Report r = build_report(run, language, "2026-01-02 03:04:05");
    const Json json = embedded_json(r.html);
    const bool zh = language == Language::Chinese;
    EXPECT_EQ(json["mice"][0]["device_level"], true);
    EXPECT_EQ(json["mice"][0]["wheel_parts"]["wheel"], -90);
    EXPECT_NE(r.html.find(zh ? "-90 / 120 单位" : "-90 of 120 units"), std::string::npos);
    EXPECT_EQ(r.html.find(zh ? "无法在设备层读取" : "could not be read at device level"),
              std::string::npos);
    ASSERT_EQ(r.checks.size(), 1u);
    const auto &lines = r.checks[0].lines;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].check_en, "wheel");
    EXPECT_EQ(lines[2].outcome, diagnostics::CheckOutcome::NotRun);
    EXPECT_NE(lines[2].reason_en.find("-90 of 120 units"), std::string::npos);
    EXPECT_LT(r.html.find("id=\"checks\""), r.html.find("id=\"overview\""));
    EXPECT_NE(r.html.find(zh ? "共 1 个鼠标" : "; 1 mouse."), std::string::npos);
  }
}

TEST(ReportPage, StrokesReadAsCpiWithADistance) {
  ReportSettings settings;
  settings.seconds = 1;
  settings.distance_in = 10 / 2.54;
  settings.distance_text = "10cm";
  RunRecorder run(settings);
  using K = diagnostics::DeviceEventKind;
  // 6299 counts along a 30° stroke over 10 cm: 1600 CPI.
  run.add_record("m", event(K::Button, 1 * kMs, 1, 1));
  for (int i = 0; i < 5; ++i)
    run.add_record("m", event(K::Motion, (2 + i) * kMs, 0, 0, 1091, -630));
  run.add_record("m", event(K::Button, 10 * kMs, 1, 0));
  // A click without motion is no stroke; a short one is refused, not averaged.
  run.add_record("m", event(K::Button, 200 * kMs, 1, 1));
  run.add_record("m", event(K::Button, 260 * kMs, 1, 0));
  run.add_record("m", event(K::Button, 400 * kMs, 1, 1));
  run.add_record("m", event(K::Motion, 401 * kMs, 0, 0, 20, 0));
  run.add_record("m", event(K::Button, 410 * kMs, 1, 0));
  run.finish();
  const Report r = build_report(run, Language::English, "2026-01-02 03:04:05");
  const Json json = embedded_json(r.html);
  expect_figures_match(r.html, json);
  const Json &strokes = json["mice"][0]["strokes"];
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[0]["verdict"], "measured");
  EXPECT_NEAR(strokes[0]["cpi"].get<double>(), 1600, 0.5);
  EXPECT_NEAR(strokes[0]["angle_deg"].get<double>(), 30, 0.05);
  EXPECT_EQ(strokes[1]["verdict"], "too_short");
  EXPECT_TRUE(strokes[1]["cpi"].is_null());
  EXPECT_NEAR(json["mice"][0]["cpi"]["mean_cpi"].get<double>(), 1600, 0.5);
  EXPECT_NE(r.html.find("too short"), std::string::npos);
  EXPECT_NE(r.html.find("10cm"), std::string::npos);
}

// ---- outside text ----

TEST(ReportPage, OutsideTextIsEscaped) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain /dev/input/event3", "plain /dev/input/event3"},
      {"<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"},
      {std::string("bad \xff byte"), "bad \xEF\xBF\xBD byte"},
      {std::string("bell\x07 nul\x1b"), "bell nul"},
      {"鼠标", "鼠标"},
  };
  for (const Case &c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.in;
  EXPECT_EQ(json_for_script("{\"a\":\"</script><!--\"}"), "{\"a\":\"\\u003c/script>\\u003c!--\"}");

  // A device name is outside input: a hostile one shows as text and cannot end the JSON.
  const std::string hostile = "</script><script>alert(1)</script><img src=x onerror=alert(2)>\xff";
  ReportSettings settings;
  RunRecorder run(settings);
  feed_mouse(run, hostile, report_times(Shape::Ps2, 1));
  run.finish();
  for (Language language : {Language::English, Language::Chinese}) {
    const Report r = build_report(run, language, "2026-01-02 03:04:05");
    EXPECT_EQ(utf8_lossy(r.html), r.html) << "the page is valid UTF-8";
    EXPECT_EQ(r.html.find("<img"), std::string::npos);
    EXPECT_EQ(r.html.find("<script>"), std::string::npos);
    EXPECT_EQ(count(r.html, "</script>"), 1u);  // the JSON block's own end
    EXPECT_NE(r.html.find("&lt;/script&gt;&lt;script&gt;alert(1)"), std::string::npos);
    const Json json = embedded_json(r.html);
    EXPECT_EQ(json["mice"][0]["device"],
              "</script><script>alert(1)</script><img src=x onerror=alert(2)>\xEF\xBF\xBD");
    expect_figures_match(r.html, json);
  }
}

// ---- languages ----

// What a reader sees: the page without its style, its JSON and its tags.
std::string visible_text(std::string html) {
  for (const char *element : {"style", "script"}) {
    const std::string open = std::string("<") + element, close = std::string("</") + element + ">";
    for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
      html.erase(at, html.find(close, at) + close.size() - at);
    }
  }
  return std::regex_replace(html, std::regex("<[^>]*>"), " ");
}

bool has_cjk(const std::string &s) {
  // Lead bytes of the three-byte UTF-8 sequences of U+4E00..U+9FFF.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xE4 && c <= 0xE9) return true;
  }
  return false;
}

TEST(ReportPage, EveryTextInBothLanguages) {
  const Report en = report_of(Shape::Bursts500, Language::English);
  const Report zh = report_of(Shape::Bursts500, Language::Chinese);
  EXPECT_NE(en.html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(zh.html.find("<html lang=\"zh-CN\">"), std::string::npos);
  const std::string en_text = visible_text(en.html), zh_text = visible_text(zh.html);
  EXPECT_FALSE(has_cjk(en_text));
  EXPECT_TRUE(has_cjk(zh_text));
  // No English word of the page is left on the Chinese one.
  for (const char *word : {"Report intervals",
                           "Presses",
                           "Reports per second",
                           "time (s)",
                           "interval (µs)",
                           "Raw motion",
                           "Wheel",
                           "Buttons",
                           "Speed",
                           "nominal",
                           "mean",
                           "late",
                           "early",
                           "beyond",
                           "held",
                           "bounce",
                           "reversal",
                           "Stroke",
                           "Overview",
                           "Language"}) {
    EXPECT_EQ(zh_text.find(word), std::string::npos) << word;
    EXPECT_NE(en_text.find(word), std::string::npos) << word;
  }
  // The figures are the same whatever the language.
  Json a = Json::parse(en.json), b = Json::parse(zh.json);
  EXPECT_EQ(a["language"], "en");
  EXPECT_EQ(b["language"], "zh");
  a.erase("language");
  b.erase("language");
  EXPECT_EQ(a, b);
}

TEST(ReportPage, LanguageFromTheLocale) {
  struct Case {
    const char *all, *messages, *lang;
    Language want;
  };
  const Case cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", Language::Chinese},
      {nullptr, nullptr, "en_GB.UTF-8", Language::English},
      {nullptr, nullptr, "de_DE.UTF-8", Language::English},
      {"zh_TW.UTF-8", nullptr, "en_US.UTF-8", Language::Chinese},
      {"", "en_US.UTF-8", "zh_CN.UTF-8", Language::English},
      {nullptr, nullptr, nullptr, Language::Chinese},  // nothing chosen: the window's default
      {nullptr, nullptr, "C.UTF-8", Language::Chinese},
      {"POSIX", nullptr, "en_US.UTF-8", Language::Chinese},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(language_from_locale(c.all, c.messages, c.lang), c.want)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  EXPECT_EQ(parse_language("zh"), Language::Chinese);
  EXPECT_EQ(parse_language("en"), Language::English);
  EXPECT_EQ(parse_language("fr"), std::nullopt);
  EXPECT_EQ(parse_language("zhx"), std::nullopt);
}

// ---- empty runs ----

TEST(ReportPage, AnEmptyRunSaysSoAndIsStillAPage) {
  for (Language language : {Language::English, Language::Chinese}) {
    ReportSettings settings;
    settings.seconds = 2;
    RunRecorder empty(settings);
    empty.finish();
    Report r = build_report(empty, language, "2026-01-02 03:04:05");
    EXPECT_EQ(r.html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(r.html.find("role=\"alert\""), std::string::npos);
    EXPECT_NE(r.html.find(escape_html(texts(language).no_mouse)), std::string::npos);
    EXPECT_EQ(embedded_json(r.html)["mice"], Json::array());
    EXPECT_NE(r.html.find("</html>"), std::string::npos);

    // A mouse that was read but sent nothing is listed, and said to have sent nothing.
    RunRecorder quiet(settings);
    quiet.opened("/dev/input/event4");
    quiet.finish();
    r = build_report(quiet, language, "2026-01-02 03:04:05");
    EXPECT_EQ(r.html.find("role=\"alert\""), std::string::npos);
    EXPECT_NE(r.html.find(escape_html(texts(language).no_input)), std::string::npos);
    const Json json = embedded_json(r.html);
    EXPECT_EQ(json["mice"][0]["device"], "/dev/input/event4");
    EXPECT_TRUE(json["mice"][0]["timing"].is_null());
    expect_figures_match(r.html, json);
  }
}

// A mouse timed from its hidraw node has no device-level records: its timing is shown, and the
// page says why the rest is not.
TEST(ReportPage, TimingOnlyMouse) {
  RunRecorder run(ReportSettings{});
  run.add_reports("/dev/hidraw2", report_times(Shape::Ps2, 1));
  run.finish();
  const Report r = build_report(run, Language::English, "2026-01-02 03:04:05");
  const Json json = embedded_json(r.html);
  EXPECT_TRUE(json["mice"][0]["clicks"].is_null());
  EXPECT_FALSE(json["mice"][0]["timing"].is_null());
  EXPECT_NE(r.html.find(escape_html(texts(Language::English).not_device_level)), std::string::npos);
  expect_figures_match(r.html, json);
}

// Whatever a recording holds, the page stays within a fixed size: one mark per wheel record
// (however many steps it carries, its count in its title), at most kMaxTimelineEvents records
// per timeline and kMaxTableRows rows per table, and each cut says how many it left out while
// the figures count everything.
TEST(ReportPage, EveryPartOfThePageIsBounded) {
  using K = diagnostics::DeviceEventKind;
  constexpr int64_t kS = 1'000'000'000;
  {
    RunRecorder run(ReportSettings{});
    run.add_record("m", event(K::Wheel, 5 * kS, 0, 20'000'000));
    run.add_record("m", event(K::Wheel, 6 * kS, 0, std::numeric_limits<int64_t>::min()));
    run.finish();
    const Report r = build_report(run, Language::English, "2026-01-02 03:04:05");
    EXPECT_EQ(count(r.html, "<line class=\"mark"), 2u);
    EXPECT_NE(r.html.find("<title>step up / right ×20000000</title>"), std::string::npos);
    EXPECT_NE(r.html.find("<title>step down / left ×9223372036854775808</title>"),
              std::string::npos);
    EXPECT_LT(r.html.size(), 100'000u);
  }

  ReportSettings settings;
  settings.distance_in = 4;
  settings.distance_text = "4in";
  RunRecorder run(settings);
  const size_t wheel = kMaxTimelineEvents + 7, seconds = kMaxTableRows + 10,
               strokes = kMaxTableRows + 5;
  std::vector<int64_t> reports;
  for (size_t i = 0; i < seconds; ++i) reports.push_back(static_cast<int64_t>(i) * kS);
  run.add_reports("m", reports);
  int64_t t = 0;
  for (size_t i = 0; i < wheel; ++i, t += kMs) run.add_record("m", event(K::Wheel, t, 0, 1));
  for (size_t i = 0; i < strokes; ++i, t += 10 * kMs) {
    run.add_record("m", event(K::Button, t, 1, 1));
    run.add_record("m", event(K::Motion, t + kMs, 0, 0, 6400, 0));
    run.add_record("m", event(K::Button, t + 2 * kMs, 1, 0));
  }
  run.finish();
  const Report r = build_report(run, Language::English, "2026-01-02 03:04:05");
  const Json json = embedded_json(r.html);
  const Json &m = json["mice"][0];
  const auto showing = [](size_t shown, size_t total) {
    return "Showing " + std::to_string(shown) + " of " + std::to_string(total) + ".";
  };

  EXPECT_EQ(count(r.html, "<line class=\"mark"), kMaxTimelineEvents);
  EXPECT_NE(r.html.find(showing(kMaxTimelineEvents, wheel)), std::string::npos);
  EXPECT_EQ(m["clicks"]["wheel"]["up"], wheel);

  EXPECT_EQ(m["per_second"].size(), kMaxTableRows);
  EXPECT_EQ(chart_points(r.html, "seconds"), std::vector<size_t>{kMaxTableRows});
  EXPECT_EQ(count(r.html, "<rect class=\"bar\""), kMaxTableRows);
  EXPECT_NE(r.html.find(showing(kMaxTableRows, seconds)), std::string::npos);
  EXPECT_EQ(m["timing"]["reports"], seconds);

  EXPECT_EQ(m["strokes"].size(), kMaxTableRows);
  EXPECT_NE(r.html.find(showing(kMaxTableRows, strokes)), std::string::npos);
  EXPECT_EQ(m["cpi"]["strokes"], strokes);
  EXPECT_DOUBLE_EQ(m["cpi"]["mean_cpi"].get<double>(), 1600);
  // A fixed bound, far below what the records would draw uncut.
  EXPECT_LT(r.html.size(), 32u << 20);
}

// ---- the motion plots alone ----

TEST(MotionPlots, PointsAndThinning) {
  struct Case {
    size_t samples;
    int64_t step_ns;
    size_t time_points, path_points;
  };
  const Case cases[] = {
      {1, kMs, 1, 2},
      {500, kMs, 500, 501},
      {60'000, 125'000, kMaxMotionPoints, kMaxMotionPoints},  // 8000 Hz for 7.5 s: thinned
  };
  for (const Case &c : cases) {
    std::vector<MotionSample> samples;
    for (size_t i = 0; i < c.samples; ++i) {
      samples.push_back({static_cast<int64_t>(i) * c.step_ns + 7 * kMs,
                         static_cast<int32_t>(i % 5) - 1, static_cast<int32_t>(i % 7) - 3});
    }
    const MotionPlots p = render_motion_plots(samples, 7 * kMs, Language::English);
    EXPECT_EQ(p.time_points, c.time_points) << c.samples;
    EXPECT_EQ(p.path_points, c.path_points) << c.samples;
    EXPECT_EQ(p.speed_points, std::min(c.samples - 1, kMaxMotionPoints)) << c.samples;
    EXPECT_EQ(chart_points(p.html, "x"), std::vector<size_t>{p.time_points});
    EXPECT_EQ(chart_points(p.html, "y"), std::vector<size_t>{p.time_points});
    EXPECT_EQ(chart_points(p.html, "speed"), std::vector<size_t>{p.speed_points});
    EXPECT_EQ(chart_points(p.html, "path"), std::vector<size_t>{p.path_points});
  }
  // Speed: counts over the interval; same-time reports count with the next one, a report after
  // a rest starts afresh.
  const std::vector<MotionSample> ticks = {
      {0, 3, 4}, {kMs, 3, 4}, {kMs, 3, 4}, {2 * kMs, 6, 8}, {100 * kMs, 3, 4}};
  const MotionPlots p = render_motion_plots(ticks, 0, Language::Chinese);
  EXPECT_EQ(p.speed_points, 2u);  // 5 counts in 1 ms, then 5 + 10 in the next
  EXPECT_NE(p.html.find("速度"), std::string::npos);
  EXPECT_EQ(render_motion_plots({}, 0, Language::English).time_points, 0u);
}

// The X–Y path: ticked on both axes, every point and tick inside the frame, for a path wide,
// tall or tiny; with a CPI the speed is in m/s.
TEST(MotionPlots, PathFitsItsFrameWithBothAxesTicked) {
  const struct {
    const char *name;
    int32_t dx, dy;
  } cases[] = {{"wide", 40, 1}, {"tall", -1, 30}, {"tiny", 1, 0}, {"diagonal", -20, -20}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MotionSample> samples;
    for (int i = 0; i < 200; ++i) samples.push_back({i * kMs, c.dx, i % 2 ? c.dy : 0});
    const std::string html = render_motion_plots(samples, 0, Language::English).html;
    const size_t from = html.find("data-plot=\"path\"");
    ASSERT_NE(from, std::string::npos);
    const std::string svg = html.substr(from, html.find("</svg>", from) - from);
    const std::smatch frame = [&] {
      std::smatch m;
      std::regex_search(
          svg, m,
          std::regex(
              R"re(class="frame" x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="([\d.]+)")re"));
      return m;
    }();
    ASSERT_EQ(frame.size(), 5u) << svg.substr(0, 400);
    const double left = std::stod(frame[1]), top = std::stod(frame[2]);
    const double right = left + std::stod(frame[3]), bottom = top + std::stod(frame[4]);
    size_t points = 0;
    const std::regex point(R"re([ML]([-\d.]+) ([-\d.]+))re");
    const std::string d = svg.substr(svg.find("<path class=\"series\" d=\""));
    for (auto it = std::sregex_iterator(d.begin(), d.end(), point); it != std::sregex_iterator();
         ++it, ++points) {
      const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
      EXPECT_TRUE(x >= left && x <= right && y >= top && y <= bottom) << x << " " << y;
    }
    EXPECT_EQ(points, 201u);
    // Grid lines across (y ticks) and tick marks below (x ticks), all within the frame.
    const std::regex tick(R"re(<line x1="([-\d.]+)" y1="([-\d.]+)"[^>]*class="(grid|tick)")re");
    size_t across = 0, below = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
         ++it) {
      const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
      if ((*it)[3] == "grid") {
        ++across;
        EXPECT_TRUE(y >= top - 0.01 && y <= bottom + 0.01) << y;
      } else {
        ++below;
        EXPECT_TRUE(x >= left - 0.01 && x <= right + 0.01) << x;
      }
    }
    EXPECT_GE(across, 2u);
    EXPECT_GE(below, 2u);
  }
  std::vector<MotionSample> samples;
  for (int i = 0; i < 50; ++i) samples.push_back({i * kMs, 10, 0});
  const std::string html = render_motion_plots(samples, 0, Language::English, 1000.0).html;
  EXPECT_NE(html.find("Speed (m/s)"), std::string::npos);
  EXPECT_EQ(html.find("counts/s"), std::string::npos);
}

}  // namespace
}  // namespace qvn::report_html

namespace qvn::report_html {
namespace {

// The verdict lines open the page, ahead of every section, in the page's language, with the
// mouse's name escaped like any outside text.
TEST(PageChecks, ComeFirstInThePagesLanguage) {
  Page page;
  page.title = "t";
  page.sections.push_back({"timing", "Timing", "<p>body</p>"});
  diagnostics::CheckGroup group;
  group.mouse = "<b>Mouse</b>";
  group.lines.push_back(
      {"rate steady", "回报率稳定", diagnostics::CheckOutcome::Pass, "500 Hz held", "保持 500 Hz"});
  group.lines.push_back({"angle snapping", "直线修正", diagnostics::CheckOutcome::NotRun,
                         "no straight strokes", "没有直线划动"});
  page.checks.push_back(group);
  for (const Language language : {Language::English, Language::Chinese}) {
    page.language = language;
    const std::string html = write_page(page);
    const auto checks = html.find("id=\"checks\"");
    ASSERT_NE(checks, std::string::npos);
    EXPECT_LT(checks, html.find("id=\"timing\""));
    EXPECT_EQ(html.find("<b>Mouse</b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;Mouse&lt;/b&gt;"), std::string::npos);
    const bool zh = language == Language::Chinese;
    EXPECT_NE(html.find(zh ? "保持 500 Hz" : "500 Hz held"), std::string::npos);
    EXPECT_NE(html.find(zh ? "未运行" : "NOT RUN"), std::string::npos);
    EXPECT_NE(html.find("data-outcome=\"not_run\""), std::string::npos);
  }
  EXPECT_EQ(diagnostics::format_check_groups(page.checks),
            "<b>Mouse</b>\n  PASS     rate steady: 500 Hz held\n"
            "  NOT RUN  angle snapping: no straight strokes\n");
}

}  // namespace
}  // namespace qvn::report_html
