// The drawing kit of every plot: the report pages' charts and timelines, and the report-timing
// picture of `rate --plot`. Numbers as the pictures write them, escaping of outside text, tick
// steps and ranges, text, lines, rectangles, marks with titles, legends, the colours and the
// margins. Everything is appended to a string as SVG (legends as HTML beside it).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvn::svg {

// A number with at most `decimals` decimals, trailing zeros dropped ("-0" is "0").
std::string num(double value, int decimals = 2);
// Text as XML character data: valid UTF-8 (a device's name is any bytes), markup escaped,
// control characters other than tab dropped (XML 1.0 allows none).
std::string escape(std::string_view text);

struct Range {
  double min = 0, max = 1, step = 1;
};
// A range covering [low, high] with a tick step of 1, 2 or 5 times a power of ten, about
// `ticks` ticks; never empty.
Range nice_range(double low, double high, int ticks);
// The same from 0 to `max`; a max that is not above 0 gives [0, 1] by 1.
Range range_from_zero(double max, int ticks);
// The decimals that show a tick step.
int decimals_for(double step);

// The width of every picture's viewBox, and the margins around every plot area: room on the
// left for a title rotated beside long tick labels, so that plots one above the other on a
// page line up.
inline constexpr double kWidth = 960;
inline constexpr double kLeft = 112, kRight = 20;

// The colours every picture draws with.
namespace colour {
inline constexpr const char *kText = "#333";
inline constexpr const char *kQuiet = "#555";  // summaries and legends
inline constexpr const char *kFrameFill = "#fafafa";
inline constexpr const char *kFrameLine = "#999";
inline constexpr const char *kGrid = "#e4e4e4";
inline constexpr const char *kSeries = "#1f5fbf";
inline constexpr const char *kSpan = "#7fa7e0";
inline constexpr const char *kDown = "#6a7d99";  // a mark downwards
inline constexpr const char *kAlert = "#d62f2f";
inline constexpr const char *kNominal = "#2a9d4b";
inline constexpr const char *kBand = "#e0a030";
inline constexpr const char *kClipped = "#b05a00";
}  // namespace colour

// <text x y text-anchor EXTRA>BODY</text>; BODY is markup already (escaped by the caller).
void text(std::string &out, double x, double y, const char *anchor, const std::string &body,
          const std::string &extra = "");
// An axis title rotated to run up the left side, centred on `mid`; `label` is plain text.
void y_title(std::string &out, double x, double mid, const char *cls, const std::string &label);
// <line x1 y1 x2 y2 class/>
void line(std::string &out, double x1, double y1, double x2, double y2, const char *cls);
// <rect class x y width height/>
void rect(std::string &out, const char *cls, double x, double y, double width, double height);

// <rect x y width height class="frame"/>: the timing picture's frame, its class named last.
void frame(std::string &out, double x, double y, double width, double height);
// <path class d/>: `d` is the path data, made by the caller.
void path(std::string &out, const std::string &cls, const std::string &d);

// Marks of a timeline, each with a title a browser shows on hover (plain text).
// A vertical stroke at x from y1 to y2.
void mark(std::string &out, const std::string &cls, double x, double y1, double y2,
          const std::string &title);
// A dot of radius r.
void dot(std::string &out, const char *cls, double cx, double cy, double r,
         const std::string &title);
// A row's label, right-aligned at x, and the rule along the row from x1 to x2.
void row_label(std::string &out, double x, double y, const std::string &label);
void row_rule(std::string &out, double x1, double x2, double y);

// An HTML legend under a picture: each key's class and its plain-text words.
std::string legend(const std::vector<std::pair<const char *, std::string>> &keys);

}  // namespace qvn::svg
