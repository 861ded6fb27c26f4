/*
 * Builds SVG fragments by appending them to the caller's string, and works out the axis ranges and
 * tick steps that plots are scaled by. Coordinates go through num; titles, labels and legend words
 * go through escape. Class names, path data and the body and extra of text are inserted as given,
 * so they must already be valid markup.
 */
#include "common/svg.h"

#include <cmath>

#include "common/fixed_number.h"
#include "common/utf8.h"

namespace qvn::svg {

std::string num(double value, int decimals) { return fixed_number(value, decimals); }

std::string escape(std::string_view text) {
  std::string out;
  for (char c : utf8_lossy(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // The cast keeps the bytes of multi-byte characters, which are negative where char is
        // signed and would otherwise be dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

Range nice_range(double low, double high, int ticks) {
  if (!std::isfinite(low) || !std::isfinite(high)) low = high = 0;
  if (high < low) std::swap(low, high);
  // A range without width is widened so that log10 below gets a positive number: 50 to 50 becomes
  // 45 to 55, and 0 to 0 becomes 0 to 1.
  if (high - low <= 0) {
    const double pad = low == 0 ? 1 : std::fabs(low) * 0.1;
    low -= low == 0 ? 0 : pad;
    high += pad;
  }
  // Needs ticks above zero. For 0 to 870 with 5 ticks, raw is 174 and power 100; 2 is the first
  // factor to reach it, so the step is 200 and the range 0 to 1000. A raw of 600 exceeds 5 × 100
  // and keeps the step of 1000.
  const double raw = (high - low) / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10 * power;
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  Range r;
  r.step = step;
  // The 1e-9 absorbs rounding error in the division, so a bound that already lies on a tick does
  // not gain an extra step.
  r.min = std::floor(low / step + 1e-9) * step;
  r.max = std::ceil(high / step - 1e-9) * step;
  if (r.max <= r.min) r.max = r.min + step;
  return r;
}

Range range_from_zero(double max, int ticks) {
  // Negated so that NaN is caught here too.
  if (!(max > 0)) return {0, 1, 1};
  return nice_range(0, max, ticks);
}

int decimals_for(double step) {
  return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

void text(std::string &out, double x, double y, const char *anchor, const std::string &body,
          const std::string &extra) {
  out += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\"" + extra +
         ">" + body + "</text>\n";
}

void y_title(std::string &out, double x, double mid, const char *cls, const std::string &label) {
  // The rotation turns about the text's own anchor point, so the title stays centred on mid.
  text(out, x, mid, "middle", escape(label),
       std::string(" class=\"") + cls + "\" transform=\"rotate(-90 " + num(x) + " " + num(mid) +
           ")\"");
}

void line(std::string &out, double x1, double y1, double x2, double y2, const char *cls) {
  out += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
         num(y2) + "\" class=\"" + cls + "\"/>\n";
}

void rect(std::string &out, const char *cls, double x, double y, double width, double height) {
  out += std::string("<rect class=\"") + cls + "\" x=\"" + num(x) + "\" y=\"" + num(y) +
         "\" width=\"" + num(width) + "\" height=\"" + num(height) + "\"/>\n";
}

void frame(std::string &out, double x, double y, double width, double height) {
  out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" class=\"frame\"/>\n";
}

void path(std::string &out, const std::string &cls, const std::string &d) {
  out += "<path class=\"" + cls + "\" d=\"" + d + "\"/>\n";
}

void mark(std::string &out, const std::string &cls, double x, double y1, double y2,
          const std::string &title) {
  out += "<line class=\"" + cls + "\" x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(y1) +
         "\" y2=\"" + num(y2) + "\"><title>" + escape(title) + "</title></line>\n";
}

void dot(std::string &out, const char *cls, double cx, double cy, double r,
         const std::string &title) {
  out += std::string("<circle class=\"") + cls + "\" cx=\"" + num(cx) + "\" cy=\"" + num(cy) +
         "\" r=\"" + num(r) + "\"><title>" + escape(title) + "</title></circle>\n";
}

// Takes the raw label: one escaped beforehand would show its entities as text.
void row_label(std::string &out, double x, double y, const std::string &label) {
  out += "<text class=\"row-label\" x=\"" + num(x) + "\" y=\"" + num(y) +
         "\" text-anchor=\"end\">" + escape(label) + "</text>\n";
}

void row_rule(std::string &out, double x1, double x2, double y) {
  out += "<line class=\"grid\" x1=\"" + num(x1) + "\" x2=\"" + num(x2) + "\" y1=\"" + num(y) +
         "\" y2=\"" + num(y) + "\"/>\n";
}

std::string legend(const std::vector<std::pair<const char *, std::string>> &keys) {
  std::string out = "<p class=\"legend\">";
  for (size_t i = 0; i < keys.size(); ++i) {
    out += std::string(i == 0 ? "" : " ") + "<span class=\"key " + keys[i].first + "\"></span>" +
           escape(keys[i].second);
  }
  return out + "</p>\n";
}

}  // namespace qvn::svg
