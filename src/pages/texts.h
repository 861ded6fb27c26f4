// Every word the report pages show, in English and in Chinese. Texts with {name} fields are
// filled in by fill().
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "pages/page.h"
#include "timing/svg_plot.h"

namespace qvn::report_html {

struct Texts {
  const char *title;
  const char *generated;  // {time} {seconds} {mice}
  const char *language_note;
  const char *no_mouse;
  const char *no_input;
  const char *not_device_level;
  const char *overview;
  const char *mouse;
  const char *timing, *no_timing;
  const char *reports, *rate, *nominal_rate, *intervals, *idle_gaps;
  const char *mean, *stddev, *late, *early, *duration;
  const char *per_second, *second, *reports_per_second;
  const char *buttons, *button_names[5];
  const char *presses, *releases, *bounces, *shortest_bounce, *shortest_press_gap;
  const char *chatter_note;  // {ms}
  const char *held, *bounce, *no_buttons;
  const char *wheel, *axis_names[2], *positive[2], *negative[2], *reversals, *reversal;
  const char *reversal_note, *step_up, *step_down, *no_wheel;
  const char *strokes, *strokes_note, *strokes_note_distance;  // {distance}
  const char *stroke, *counts, *angle, *cpi, *verdict, *no_strokes;
  const char *verdict_measured, *verdict_too_short, *verdict_device_changed;
  const char *mean_cpi;
  const char *motion, *x_counts, *y_counts, *speed, *path, *time_axis, *no_motion;
  const char *motion_note;
  const char *shortened;          // {shown} {total}
  const char *generated_one;      // as generated, for one mouse: {time} {seconds}
  const char *skipped;            // the skipped polls' column
  const char *off_grid_note;      // what late and skipped polls are
  const char *partial_steps;      // a hi-res wheel's part of a step: {units} {per_step}
  report_timing::PlotTexts plot;  // the timing picture's words, the rate's among them
};

const Texts &texts(Language language);

// `text` with each {name} replaced by its value (values are plain text, not escaped here).
std::string fill(const char *text,
                 std::initializer_list<std::pair<const char *, std::string>> values);

}  // namespace qvn::report_html
