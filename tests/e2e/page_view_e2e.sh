#!/usr/bin/env bash
# The page as WebKitGTK shows it to a user, read back from inside the real program under its
# own Xvfb: the readout texts in both languages, the state classes while a button is held, the
# help tooltip on keyboard focus, the narrow layout switching between 1051 and 1050 px, and the
# chosen language surviving a real restart (WM_DELETE_WINDOW, then a new start with the same
# data folder).
#
#   page_view_e2e.sh PROBE_PROGRAM SEND_DELETE
set -uo pipefail

probe=$1
send_delete=$2
title="Ombrel Quorvane 20260818"

source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
e2e_begin qvn-page-view

fail() {
  echo "FAIL: $*" >&2
  [[ -s ${errlog:-} ]] && { echo "--- program stderr:" >&2; tail -n 20 "$errlog" >&2; }
  echo "--- last view: $(last_beat)" >&2
  exit 1
}

start_xvfb 1920x1080x24 || fail "Xvfb did not start"
# The web view keeps local storage under the data folder: a fresh one, kept across the restart.
data=$work/data
mkdir -p "$data"
errlog=$work/stderr
start_program() {
  XDG_DATA_HOME=$data QVN_PROBE_GUARD='{"cases_done":true}' "$probe" >"$work/stdout" 2>"$errlog" &
  app_pid=$!
  pids+=("$app_pid")
}

last_beat() { grep '^beat ' "$work/stdout" 2>/dev/null | tail -n1 | cut -d' ' -f2-; }
beats() { cat "$work/stdout" 2>/dev/null | grep -c '^beat '; }
# Whether the page's latest view satisfies a JavaScript expression over `v`.
view_is() {
  local beat
  beat=$(last_beat)
  [[ -n $beat ]] && node -e 'const v = JSON.parse(process.argv[1]).view; process.exit(eval(process.argv[2]) ? 0 : 1)' \
    "$beat" "$1"
}
# Waits for a beat newer than now whose view satisfies the expression.
expect_view() {  # SECONDS EXPR MESSAGE
  local seen
  seen=$(beats)
  newer_and() { (($(beats) > seen)) && view_is "$1"; }
  wait_for "$1" newer_and "$2" || fail "$3"
}

zh_texts='v.caption === "捕获状态" && v.auto_trace === "自动画线" &&
  v.help === "清空轨迹：同时按下并松开鼠标左键和右键，或按下并松开空格键。" && v.help_label === "显示清空轨迹说明" &&
  v.toggle === "EN" && v.toggle_title === "切换到 English" && v.canvas === "鼠标移动轨迹" &&
  ["等待移动", "接收中"].includes(v.status) && v.footer.join("|") === "Ombrelworks|构建 0.1.1" &&
  ["未检测到 DPI 通信口", "DPI 通信口已连接 · 等待数据", "已接收 DPI 数据"].includes(v.dpi[1])'
en_texts='v.caption === "CAPTURE STATUS" && v.auto_trace === "AUTO TRACE" &&
  v.help === "Clear the trace: press and release both mouse buttons together, or press and release Space." &&
  v.help_label === "Show clear trace instructions" && v.toggle === "中文" && v.toggle_title === "Switch to Chinese" &&
  v.canvas === "Mouse movement trace" && ["WAITING FOR MOTION", "RECEIVING"].includes(v.status) &&
  v.footer.join("|") === "Ombrelworks|BUILD 0.1.1" &&
  ["DPI PORT NOT CONNECTED", "DPI PORT CONNECTED · WAITING FOR DATA", "DPI DATA RECEIVED"].includes(v.dpi[1])'

start_program
find_window() { wid=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n1) && [[ -n $wid ]]; }
wait_for 60 find_window || fail "no window titled '$title'"
expect_view 90 'true' "the page reported no view"
# The first readout refresh titles the DPI readout. (The first drawing can take long on a
# machine whose graphics caches are cold.)
expect_view 90 'v.dpi[1] !== ""' "the page never refreshed its readouts"

# Chinese by default; the dot armed and the tooltip hidden until something happens.
expect_view 10 "$zh_texts && v.stored === null" "the Chinese texts are not shown"
expect_view 10 'v.dot.split(" ").includes("armed") && v.tooltip[0] === "hidden"' "not armed, or the tooltip shows"

# A button held while moving: the left tile is pressed and the dot live; released, not pressed.
xdotool mousemove 960 540 mousedown 1
(for _ in $(seq 150); do
  xdotool mousemove_relative -- 2 1
  sleep 0.03
done) &
mover=$!
pids+=("$mover")
expect_view 10 'v.left_tile.split(" ").includes("pressed") && v.dot.split(" ").includes("live")' \
  "holding the left button does not show it pressed and the capture live"
kill "$mover" 2>/dev/null
wait "$mover" 2>/dev/null
xdotool mouseup 1
expect_view 10 '!v.left_tile.split(" ").includes("pressed")' "the left tile stays pressed after the release"

# Keyboard focus on the help button shows the tooltip.
xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
# One Tab at a time, each only once the last one has moved the focus: a Tab still queued when
# the help button is reached would carry the focus past it.
focused=0
for _ in $(seq 8); do
  before=$(last_beat | node -e 'console.log(JSON.parse(require("fs").readFileSync(0, "utf8")).view.focus)')
  xdotool key Tab
  wait_for 10 view_is "v.focus !== '$before'" || fail "Tab does not move the focus from '$before'"
  if view_is 'v.focus === "clear-help-button"'; then
    focused=1
    break
  fi
done
((focused)) || fail "Tab never reaches the help button"
expect_view 10 'v.tooltip[0] === "visible" && v.tooltip[1] === "1"' "the tooltip does not show on keyboard focus"

# The narrow layout applies at 1050 px and not at 1051.
xdotool windowsize "$wid" 1050 760
expect_view 20 'v.width === 1050 && v.dot_display === "none" && v.tile_height === 54' "no narrow layout at 1050 px"
xdotool windowsize "$wid" 1051 760
expect_view 20 'v.width === 1051 && v.dot_display !== "none" && v.tile_height === 60' "the narrow layout at 1051 px"

# A click on the language toggle: English, stored.
origin=$(xwininfo -id "$wid" | awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} END {print x+0, y+0}')
read -r ox oy <<<"$origin"
read -r tx ty < <(last_beat | node -e 'const v = JSON.parse(require("fs").readFileSync(0, "utf8")).view;
  console.log(v.toggle_center.join(" "))')
xdotool mousemove $((ox + tx)) $((oy + ty)) click 1
expect_view 10 "$en_texts && v.stored === 'en'" "the toggle does not switch to English"

# A real restart keeps the language.
"$send_delete" "$wid" || fail "could not send WM_DELETE_WINDOW"
exited() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 20 exited || fail "the program did not end after the close request"
status=0
wait "$app_pid" || status=$?
((status == 0)) || fail "exit status $status after the close request"
start_program
expect_view 90 "$en_texts && v.stored === 'en'" "English did not survive the restart"
echo "ok: texts in both languages, state classes, tooltip, narrow layout and the language across a restart"
