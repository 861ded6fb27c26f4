#!/usr/bin/env bash
# The real program under Xvfb with a real X input stream (XTEST through xdotool and our steady
# mover). The program is the test twin, quorvane_probe, only watching: the page is the product's
# own, and every snapshot it is given is written to a folder (QVN_PROBE_DIR, see probe_main.cpp).
# The trace is read from screenshots of the root window.
#   input_e2e.sh CASE PROBE_PROGRAM XSEND_MOTION
# CASE: trace, trace_scale2, buttons, wheel, clear_gesture, clear_space, rate
set -uo pipefail
case_name=$1 probe=$(realpath "$2") xsend=$(realpath "$3")
for tool in Xvfb xdotool import convert node; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
e2e_begin qvn-e2e-input
fail() {
  echo "FAIL ($case_name): $*" >&2
  [[ -f $work/probe/snapshot.json ]] && { echo "last snapshot:" >&2; head -c 2000 "$work/probe/snapshot.json" >&2; echo >&2; }
  [[ -f $work/app.log ]] && { echo "program output:" >&2; tail -n 30 "$work/app.log" >&2; }
  if [[ -f $work/shot.png ]]; then
    cp "$work/shot.png" "/tmp/qvn-e2e-input-$case_name.png" && echo "screenshot: /tmp/qvn-e2e-input-$case_name.png" >&2
  fi
  exit 1
}

scale=1
[[ $case_name == trace_scale2 ]] && scale=2
# The window is 1280 x 760 points; the screen leaves room around it at either scale.
screen_w=$((1600 * scale)) screen_h=$((1000 * scale))

start_xvfb "${screen_w}x${screen_h}x24" || fail "Xvfb did not start"

mkdir -p "$work/probe"
(
  export QVN_PROBE_DIR=$work/probe
  [[ $scale != 1 ]] && export GDK_SCALE=$scale
  exec "$probe"
) >"$work/app.log" 2>&1 &
pids+=($!)

# snap EXPR: a value of the newest snapshot, e.g. snap metrics.button_counts.right_down
snap() {
  node -e 'const fs = require("fs");
    const s = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
    const v = process.argv[2].split(".").reduce((o, k) => o[k], s);
    console.log(typeof v === "object" ? JSON.stringify(v) : String(v));' "$work/probe/snapshot.json" "$1" 2>/dev/null
}
totals() { cat "$work/probe/totals" 2>/dev/null; }
# wait_for DESCRIPTION COMMAND...: retries the command for up to 10 seconds.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  fail "timed out waiting for $what"
}
snap_is() { [[ $(snap "$1") == "$2" ]]; }
snapshots() { totals | awk '{print $2}'; }
# wait_frames N: N more snapshots reach the page, so it has drawn what came before (software
# rendering under Xvfb can be slow, the more so at scale 2).
wait_frames() {
  local target=$(($(snapshots) + $1))
  wait_for "$1 more snapshots" eval '(($(snapshots) >= target))'
}

# The page is up and polling once snapshots arrive; capture is enabled by then.
wait_for "the page to poll" test -s "$work/probe/snapshot.json"
wait_for "access granted" snap_is capture_permission granted
# The window may still be settling (a late size change empties the trace, as it should).
sleep $((scale == 1 ? 2 : 6))
win_x=$(snap window_x) win_y=$(snap window_y)
# The middle of the window in root pixels (window_x and window_y are points).
cx=$(((win_x + 640) * scale)) cy=$(((win_y + 380) * scale))
xdotool mousemove "$cx" "$cy"
# A first relative move over the page: the page learns its screen offset from it.
xdotool mousemove_relative 1 0 mousemove_relative -- -1 0
wait_frames 3

shot() { import -window root "$work/shot.png" || fail "screenshot failed"; }
# green_in X Y W H: pixels of the left button's trace colour in a rectangle of the last shot.
# A one-device-pixel line between pixel centres is blended over the stage, so "green" means
# a green channel well above red and blue rather than exactly #00ff00.
green_in() {
  convert "$work/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -fx '(g-max(r,b))>0.25' \
    -format '%[fx:round(mean*w*h)]' info:
}
# Green anywhere in the stage around the stroke (the readouts at the window's edges stay out).
green_total() { green_in $((cx - 200 * scale)) $((cy - 150 * scale)) $((500 * scale)) $((300 * scale)); }
counts_zero() {
  [[ $(snap metrics.button_counts) == '{"left_down":0,"left_up":0,"middle_down":0,"middle_up":0,"right_down":0,"right_up":0,"x1_down":0,"x1_up":0,"x2_down":0,"x2_up":0}' ]]
}

# draw_stroke STEP: a left-button drag of 40 relative moves of STEP root pixels to the right.
draw_stroke() {
  local moves=()
  for _ in $(seq 40); do moves+=(mousemove_relative "$1" 0 sleep 0.01); done
  local strokes=$(snap metrics.button_counts.left_up)
  xdotool mousedown 1 "${moves[@]}" mouseup 1
  wait_for "the stroke to reach the page" snap_is metrics.button_counts.left_up $((strokes + 1))
  wait_frames 3
}

case $case_name in
  trace | trace_scale2)
    # Relative moves with the left button held, 40 steps of 3 root pixels to the right.
    draw_stroke 3
    shot
    end_x=$((cx + 120))
    # The line runs from the start to the pointer's final position, one pixel wide.
    along=$(green_in $((cx + 3)) $((cy - 1)) 114 3)
    ((along >= 100)) || fail "expected a green trace along the stroke, found $along pixels"
    # It ends under the pointer and goes no further.
    near_end=$(green_in $((end_x - 3)) $((cy - 1)) 3 3)
    beyond=$(green_in $((end_x + 2)) $((cy - 3)) 20 7)
    ((near_end > 0)) || fail "the trace does not reach the pointer at x=$end_x"
    ((beyond == 0)) || fail "the trace runs $beyond pixels past the pointer"
    on_stroke=$(green_in $((cx - 1)) $((cy - 2)) 123 5)
    total=$(green_total)
    ((total == on_stroke)) || fail "green pixels away from the stroke: $total in all, $on_stroke on it"
    ;;
  buttons)
    xdotool click 3 click 2 click 2 click 8 click 9 click 9 click 9
    wait_for "the side buttons counted" snap_is metrics.button_counts.x2_up 3
    [[ $(snap metrics.button_counts) == '{"left_down":0,"left_up":0,"middle_down":2,"middle_up":2,"right_down":1,"right_up":1,"x1_down":1,"x1_up":1,"x2_down":3,"x2_up":3}' ]] ||
      fail "button counts"
    ;;
  wheel)
    xdotool click --repeat 3 4 click --repeat 2 5 click 6 click --repeat 4 7
    wait_for "the wheel steps counted" snap_is metrics.side_wheel_right_count 4
    for kv in wheel_up_count=3 wheel_down_count=2 wheel_delta=1 side_wheel_left_count=1 side_wheel_delta=3; do
      [[ $(snap "metrics.${kv%%=*}") == "${kv#*=}" ]] || fail "metrics.${kv%%=*} is $(snap "metrics.${kv%%=*}"), expected ${kv#*=}"
    done
    ;;
  clear_gesture | clear_space)
    draw_stroke 3
    xdotool click 2
    wait_for "the middle click counted" snap_is metrics.button_counts.middle_up 1
    shot
    (($(green_total) > 50)) || fail "no trace drawn before the clear"
    if [[ $case_name == clear_gesture ]]; then
      # Both main buttons held together, then both let go: the back end raises the signal.
      xdotool mousedown 1 mousedown 3 mouseup 1 mouseup 3
      wait_for "the clear signal" snap_is clear_signal 1
    else
      xdotool key space
    fi
    wait_for "the counters cleared" counts_zero
    wait_frames 3
    shot
    left=$(green_total)
    ((left == 0)) || fail "$left trace pixels left after the clear"
    ;;
  rate)
    # A steady 500 moves a second for two seconds: the page is shown a non-zero rate.
    "$xsend" 1000 500 >/dev/null || fail "the mover failed"
    sleep 0.2
    max=$(totals | awk '{print $8}')
    ((max > 0)) || fail "no report rate shown while events flowed ($(totals))"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"
