#!/usr/bin/env bash
# The real program under its own Xvfb (1920x1080, no window manager).
#
#   app_e2e.sh window     PROGRAM SEND_DELETE ARTIFACTS_DIR
#     the window's title, centred 1280x760 content, 900x600 minimum; the page loaded and
#     polling (a drag with the left button draws a green trace and updates the counters); a
#     screenshot in ARTIFACTS_DIR/app-window.png; a close request ends the program with 0.
#   app_e2e.sh no-display PROGRAM
#     without a display the program stops with status 101 and its message.
#   app_e2e.sh probe      PROBE_PROGRAM
#     the test-only twin of the program reports what its page got back through the real
#     command bridge and asset scheme; every answer is checked here.
set -uo pipefail

mode=$1
program=$2
title="Ombrel Quorvane 20260818"

fail() {
  echo "FAIL: $*" >&2
  [[ -n ${errlog:-} && -s $errlog ]] && { echo "--- program stderr:" >&2; cat "$errlog" >&2; }
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
e2e_begin qvn-app-e2e
app_pid=""

# Counts pixels near the trace's green (#00ff00) in a region of a screenshot.
green_pixels() {  # FILE WxH+X+Y
  convert "$1" -crop "$2" +repage -fuzz 20% -fill white -opaque '#00ff00' -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}

if [[ $mode == no-display ]]; then
  errlog=$work/stderr
  # Unset, and then a display that does not exist (a free number: its lock file is absent).
  for display in "" ":$((400 + RANDOM % 500))"; do
    if [[ -n $display && -e /tmp/.X${display#:}-lock ]]; then continue; fi
    status=0
    if [[ -z $display ]]; then
      env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" >"$work/stdout" 2>"$errlog" || status=$?
    else
      env -u WAYLAND_DISPLAY DISPLAY="$display" timeout 30 "$program" >"$work/stdout" 2>"$errlog" || status=$?
    fi
    ((status == 101)) || fail "display '$display': status $status, expected 101"
    expected="error while running Quorvane: cannot open display${display:+: $display}"
    grep -qxF "$expected" "$errlog" || fail "display '$display': missing line '$expected'"
  done
  echo "ok: no display gives status 101 and its message"
  exit 0
fi

[[ $mode == window || $mode == probe ]] || fail "unknown mode $mode"
errlog=$work/stderr

start_xvfb 1920x1080x24 || fail "Xvfb did not start"

"$program" >"$work/stdout" 2>"$errlog" &
app_pid=$!
pids+=("$app_pid")

if [[ $mode == probe ]]; then
  reported() { grep -q '^probe ' "$work/stdout"; }
  wait_for 90 reported || fail "the probe page reported nothing"
  sed -n 's/^probe //p' "$work/stdout" | head -n1 >"$work/probe.json"
  node --input-type=module - "$work/probe.json" <<'JS' || fail "probe: $(cat "$work/probe.json")"
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
const r = JSON.parse(readFileSync(process.argv[2], 'utf8'));
assert.equal(r.bridge_frozen, true);
// The page measured its canvas in a view of the configured content size.
assert.deepEqual(r.viewport, { width: 1280, height: 760, canvas: [1280, 760], box: [1280, 760] });
// Rejections carry the JSON error value: here strings with the program's texts.
assert.deepEqual(r.unknown, { ok: false, error: 'Command Clear_capture not found' });
assert.deepEqual(r.trailing, { ok: false, error: 'Command clear_capture  not found' });
for (const key of ['string_arg', 'missing_arg']) {
  assert.equal(r[key].ok, false, key);
  assert.match(r[key].error, /^invalid args `enabled` for command `set_capture_enabled`: .+/, key);
}
assert.equal(r.unserialisable.ok, false);
assert.deepEqual(r.set, { ok: true, value: null });
assert.deepEqual(r.clear, { ok: true, value: null });
// The snapshot arrives as an object with its keys in order, and the window position is the
// real content origin: centred 1280x760 on 1920x1080.
assert.deepEqual(r.snapshot.keys, ['points', 'polling_rate', 'observed_rate', 'stability', 'active', 'window_x',
  'window_y', 'scale_factor', 'metrics', 'clear_signal', 'dpi', 'dpi_connected', 'capture_permission',
  'coordinate_space', 'button_bounces', 'device_counts', 'capture_access_reason']);
assert.equal(r.snapshot.window_x, 320);
assert.equal(r.snapshot.window_y, 160);
assert.equal(r.snapshot.scale_factor, 1);
// Fifty requests in flight at once: every one answered.
assert.equal(r.concurrent_ok, 50);
assert.deepEqual(r.assets.root, { status: 200, type: 'text/html', first: [60, 33, 100, 111] });
assert.equal(r.assets.script.status, 200);
assert.equal(r.assets.script.type, 'text/javascript');
assert.equal(r.assets.style.status, 200);
assert.equal(r.assets.style.type, 'text/css');
assert.equal(r.assets.missing.status, 404);
JS
  echo "ok: the page's view of the command bridge and the asset scheme"
  exit 0
fi
send_delete=$3
artifacts=$4

find_window() { wid=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n1) && [[ -n $wid ]]; }
wait_for 60 find_window || fail "no window titled '$title'"

# Title as the X server holds it (the page's own <title> must not replace it).
wm_name=$(xprop -id "$wid" WM_NAME | sed -E 's/^[^"]*"(.*)"$/\1/')
[[ $wm_name == "$title" ]] || fail "WM_NAME is '$wm_name'"

# Content 1280x760, centred on 1920x1080 (no window manager, so no frame).
info=$(xwininfo -id "$wid")
field() { awk -F: -v k="$1" '$1 ~ k {gsub(/ /, "", $2); print $2}' <<<"$info"; }
[[ $(field '^ *Width') == 1280 && $(field '^ *Height') == 760 ]] ||
  fail "content is $(field '^ *Width')x$(field '^ *Height'), expected 1280x760"
[[ $(field 'Absolute upper-left X') == 320 && $(field 'Absolute upper-left Y') == 160 ]] ||
  fail "window at $(field 'Absolute upper-left X'),$(field 'Absolute upper-left Y'), expected 320,160 (centred)"

# Minimum size as advertised to window managers.
xprop -id "$wid" WM_NORMAL_HINTS | grep -q 'minimum size: 900 by 600' ||
  fail "WM_NORMAL_HINTS lacks the 900x600 minimum: $(xprop -id "$wid" WM_NORMAL_HINTS)"

# The page is up once its dark background fills the window (the bare view is light).
page_dark() {
  import -window "$wid" "$work/page.png" 2>/dev/null &&
    [[ $(convert "$work/page.png" -scale 1x1 -colorspace Gray -format '%[fx:mean<0.2]' info:) == 1 ]]
}
wait_for 60 page_dark || fail "the page did not render"

# A drag with the left button inside the canvas: raw motion reaches the capture engine, the
# page's next polls carry the points, and the trace is drawn in green. Before it, the region
# the drag covers holds no green. (An absolute move gives no raw motion, so it only positions.)
# Screenshots are of the window alone: the region is in content coordinates.
region=400x250+530+290
import -window "$wid" "$work/before.png"
before=$(green_pixels "$work/before.png" $region)
drag() {
  xdotool mousemove 960 540
  sleep 0.2
  xdotool mousedown 1
  for _ in $(seq 20); do
    xdotool mousemove_relative -- 8 3
    sleep 0.02
  done
  xdotool mouseup 1
}
traced() {
  import -window "$wid" "$work/after.png" 2>/dev/null && (($(green_pixels "$work/after.png" $region) > before + 50))
}
# The page empties the capture state once when it enables capture after loading, and the
# capture thread may still be setting up: a drag made before that is lost, so drag again.
drawn=0
for attempt in 1 2 3 4 5 6 7 8; do
  drag
  if wait_for 4 traced; then
    drawn=1
    break
  fi
done
if ((!drawn)); then
  mkdir -p "$artifacts" && cp "$work/after.png" "$artifacts/app-window-failed.png"
fi
((drawn)) || fail "no trace drawn after $attempt drags (green pixels before $before, after $(green_pixels "$work/after.png" $region))"
mkdir -p "$artifacts"
cp "$work/after.png" "$artifacts/app-window.png"

# A window manager's close request: the close handler runs, the window closes, status 0.
"$send_delete" "$wid" || fail "could not send WM_DELETE_WINDOW"
exited() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 20 exited || fail "program still running 20 s after the close request"
status=0
wait "$app_pid" || status=$?
app_pid=""
((status == 0)) || fail "exit status $status after the close request, expected 0"
echo "ok: window, page, trace (after $attempt drag(s)) and close"
