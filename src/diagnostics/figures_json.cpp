#include "diagnostics/figures_json.h"

namespace qvn::diagnostics {
namespace {

constexpr const char *kButtonNames[kButtons] = {"left", "right", "middle", "side", "extra"};
constexpr AxisNames kAxisNames[2] = {{"wheel", "up", "down"}, {"pan", "right", "left"}};

double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }
double seconds_since(int64_t ns, int64_t origin_ns) {
  return static_cast<double>(ns - origin_ns) / 1e9;
}

}  // namespace

const char *button_name(uint32_t button) {
  return button >= 1 && button <= kButtons ? kButtonNames[button - 1] : "";
}

const AxisNames &axis_names(Axis axis) { return kAxisNames[static_cast<size_t>(axis)]; }

nlohmann::ordered_json clicks_json(const std::string &device, const DeviceDiagnostics &d,
                                   double threshold_ms, int64_t origin_ns) {
  nlohmann::ordered_json out;
  out["device"] = device;
  out["threshold_ms"] = threshold_ms;
  auto &buttons = out["buttons"] = nlohmann::ordered_json::object();
  for (uint32_t b = 1; b <= kButtons; ++b) {
    const ButtonFigures &f = d.button_figures(b);
    nlohmann::ordered_json j;
    j["presses"] = f.presses;
    j["releases"] = f.releases;
    j["bounce_count"] = f.bounce_count;
    j["bounces"] = nlohmann::ordered_json::array();
    for (const Bounce &bounce : f.bounces) {
      j["bounces"].push_back(
          {{"at_s", seconds_since(bounce.press_ns, origin_ns)}, {"gap_ms", ms(bounce.gap_ns())}});
    }
    j["shortest_bounce_ms"] = f.shortest_bounce_ns
                                  ? nlohmann::ordered_json(ms(*f.shortest_bounce_ns))
                                  : nlohmann::ordered_json(nullptr);
    j["shortest_press_gap_ms"] = f.shortest_press_gap_ns
                                     ? nlohmann::ordered_json(ms(*f.shortest_press_gap_ns))
                                     : nlohmann::ordered_json(nullptr);
    buttons[kButtonNames[b - 1]] = j;
  }
  for (size_t a = 0; a < 2; ++a) {
    const AxisFigures &f = d.axis_figures(static_cast<Axis>(a));
    const AxisNames &n = kAxisNames[a];
    nlohmann::ordered_json j;
    j[n.positive] = f.positive_steps;
    j[n.negative] = f.negative_steps;
    j["reversal_count"] = f.reversal_count;
    j["reversals"] = nlohmann::ordered_json::array();
    for (const Reversal &r : f.reversals) {
      j["reversals"].push_back({{"at_s", seconds_since(r.time_ns, origin_ns)},
                                {"step", r.direction > 0 ? n.positive : n.negative}});
    }
    out[n.axis] = j;
  }
  return out;
}

}  // namespace qvn::diagnostics
