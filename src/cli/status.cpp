/*
 * Turns one capture snapshot into a single line of text, its fields parted by " | " and without a
 * line break at the end. Nothing is kept between calls: the text depends on the snapshot alone,
 * and a small helper appends each button's part to the same growing string.
 */
#include "cli/status.h"

#include <cstdio>
#include <string_view>

namespace qvn::cli {
namespace {

// Brings its own leading space, so calls can follow one another directly: R held with 2 presses
// and 1 release appends " R* 2/1".
void button(std::string &out, const char *name, bool held, uint64_t down, uint64_t up) {
  out += ' ';
  out += name;
  if (held) out += '*';
  out += ' ' + std::to_string(down) + '/' + std::to_string(up);
}

}  // namespace

std::string format_status_line(const CaptureSnapshot &s) {
  const MouseMetrics &m = s.metrics;
  const ButtonCounts &c = m.button_counts;
  char stability[32];
  // std::to_string would give six decimals; this gives one, so 99.84 reads "99.8".
  std::snprintf(stability, sizeof stability, "%.1f", s.stability);

  // The DPI value and the connection are shown independently: with no value the field reads "DPI
  // -", whichever connection word follows.
  std::string out = "rate " + std::to_string(s.observed_rate) + " Hz | polling " +
                    std::to_string(s.polling_rate) + " Hz | stability " + stability + "% | " +
                    (s.active ? "active" : "idle") + " | DPI " +
                    (s.dpi ? std::to_string(*s.dpi) : std::string("-")) +
                    (s.dpi_connected ? " connected" : " not connected") + " | buttons";
  button(out, "L", m.buttons.left, c.left_down, c.left_up);
  button(out, "M", m.buttons.middle, c.middle_down, c.middle_up);
  button(out, "R", m.buttons.right, c.right_down, c.right_up);
  button(out, "X1", m.buttons.x1, c.x1_down, c.x1_up);
  button(out, "X2", m.buttons.x2, c.x2_down, c.x2_up);
  // The + and - in brackets are labels for the two directions, not signs of the counts.
  out += " | wheel " + std::to_string(m.wheel_delta) + " (+" + std::to_string(m.wheel_up_count) +
         " -" + std::to_string(m.wheel_down_count) + ") side " +
         std::to_string(m.side_wheel_delta) + " (+" + std::to_string(m.side_wheel_right_count) +
         " -" + std::to_string(m.side_wheel_left_count) + ")";
  out += " | position " + std::to_string(m.position.first) + "," +
         std::to_string(m.position.second) + " max " + std::to_string(m.max_x) + "," +
         std::to_string(m.max_y);
  // The mice's own counts, which a mouse read with no display has as well.
  out +=
      " | counts " + std::to_string(s.device_counts.dx) + "," + std::to_string(s.device_counts.dy);
  // Without a display the permission is beside the point: the command has said once why.
  if (s.capture_access_reason != nullptr &&
      std::string_view(s.capture_access_reason) == "no_display") {
    out += " | no display";
  } else {
    out += " | permission ";
    // A null pointer must not be appended to a std::string, hence the fallback word.
    out += s.capture_permission != nullptr ? s.capture_permission : "unknown";
  }
  return out;
}

}  // namespace qvn::cli
