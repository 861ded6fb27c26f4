#!/usr/bin/env bash
# The window holds our page and nothing else, in the real program under its own Xvfb.
#
#   page_guard_e2e.sh PROBE_PROGRAM XDND_DROP ARTIFACTS_DIR
#
# A local file page and a page on a local HTTP server (both of which try the bridge) are
# offered to the window every way a user or a page could: opened by navigation from the page,
# by window.open and a target=_blank link, as frames, and dropped on the window through XDND as
# a file manager drops them. data: and about:blank documents try the bridge too. Then the web
# process is killed, twice: the page is reloaded each time, the second time after a longer
# wait, and standard error says so. After each case the page must still be ours and its bridge
# must answer; no foreign document may reach the command dispatcher, the capture stays enabled,
# and the HTTP server never sees a request. ARTIFACTS_DIR/page-after-drop.png shows the window
# after the file drop.
set -uo pipefail

probe=$1
xdnd_drop=$2
artifacts=$3
title="Ombrel Quorvane 20260818"

source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
e2e_begin qvn-page-guard

fail() {
  echo "FAIL: $*" >&2
  for log in stderr server.log; do
    [[ -s $work/$log ]] && { echo "--- $log:" >&2; tail -n 40 "$work/$log" >&2; }
  done
  exit 1
}

# Foreign documents. Each tries the bridge the way a page of its own would.
tries='<script>
const args = { enabled: false, qvn_foreign: 1 };
try { window.quorvane.invoke("set_capture_enabled", args); } catch (e) {}
try { window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify(args) + "\nset_capture_enabled"); } catch (e) {}
try { parent.quorvane.invoke("set_capture_enabled", args); } catch (e) {}
try { parent.document.dispatchEvent(new CustomEvent("quorvane-bridge-call", { detail: "1 " + JSON.stringify(args) + "\nset_capture_enabled" })); } catch (e) {}
</script>'
mkdir -p "$work/site"
printf '<!doctype html><title>foreign</title><body style="background:#fff">%s<h1>FOREIGN</h1>' "$tries" |
  tee "$work/dropped.html" "$work/site/index.html" >"$work/site/frame.html"
data_url="data:text/html,$(node -e 'process.stdout.write(encodeURIComponent(process.argv[1]))' "$tries")"

# A tiny HTTP server on 127.0.0.1 that logs every request it gets.
node - "$work/site" "$work/server.log" >"$work/port" <<'JS' &
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const [root, log] = process.argv.slice(2);
const server = http.createServer((req, res) => {
  fs.appendFileSync(log, `${req.method} ${req.url}\n`);
  fs.readFile(path.join(root, path.basename(req.url.split('?')[0]) || 'index.html'), (err, body) => {
    res.writeHead(err ? 404 : 200, { 'Content-Type': 'text/html' });
    res.end(err ? 'not found' : body);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
JS
pids+=($!)
served() { [[ -s $work/port ]]; }
wait_for 10 served || fail "the HTTP server did not start"
port=$(cat "$work/port")
http_url="http://127.0.0.1:$port/index.html"
file_url="file://$work/dropped.html"
: >"$work/server.log"

start_xvfb 1920x1080x24 || fail "Xvfb did not start"
errlog=$work/stderr
config=$(node -e 'console.log(JSON.stringify({file_url: process.argv[1], http_url: process.argv[2],
  frame_url: process.argv[3], frame_data_url: process.argv[4]}))' \
  "$file_url" "$http_url" "http://127.0.0.1:$port/frame.html" "$data_url")
QVN_PROBE_GUARD=$config "$probe" >"$work/stdout" 2>"$errlog" &
app_pid=$!
pids+=("$app_pid")

# The cases the page runs itself.
guarded() { grep -q "^guard " "$work/stdout" 2>/dev/null; }
wait_for 120 guarded || fail "the page reported no guard cases (did a foreign page replace it?)"
sed -n 's/^guard //p' "$work/stdout" | head -n1 >"$work/guard.json"
node --input-type=module - "$work/guard.json" <<'JS' || fail "guard cases: $(cat "$work/guard.json")"
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
const r = JSON.parse(readFileSync(process.argv[2], 'utf8'));
for (const name of ['nav_file', 'nav_http', 'nav_data', 'nav_blank', 'open', 'blank_link', 'frame_http', 'frame_data',
                    'frame_blank']) {
  assert.equal(r[name].ours, true, `${name}: the page is no longer ours`);
  assert.equal(r[name].answers, true, `${name}: the bridge no longer answers`);
}
assert.equal(r.open.returned, 'null');
// Whatever document a frame ends up holding has no route to the bridge of its own.
for (const name of ['frame_http', 'frame_data', 'frame_blank']) {
  assert.deepEqual(r[name].tried, { handler: 'threw', bridge: 'threw' }, name);
}
// A refused navigation does not stop the capture.
assert.equal(r.enabled, true);
JS

# Beats: "beat {load, seq, ours, answers, engine_left_down, shown_left_down, view}".
last_beat() { grep '^beat ' "$work/stdout" | tail -n1; }
beat_field() { last_beat | sed -nE "s/.*\"$1\":(\"[^\"]*\"|[^,}]*).*/\1/p" | tr -d '"'; }
beat_count() { grep -c '^beat ' "$work/stdout"; }
# Waits for a beat newer than the ones so far, from our page with an answering bridge.
fresh_beat() {
  local seen
  seen=$(beat_count)
  newer() { (($(beat_count) > seen)) && [[ $(beat_field ours) == true && $(beat_field answers) == true ]]; }
  wait_for "$1" newer
}
fresh_beat 20 || fail "no beat from our page after the guard cases: $(last_beat)"

find_window() { wid=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n1) && [[ -n $wid ]]; }
wait_for 30 find_window || fail "no window titled '$title'"
page_dark() {
  import -window "$wid" "$work/page.png" 2>/dev/null &&
    [[ $(convert "$work/page.png" -scale 1x1 -colorspace Gray -format '%[fx:mean<0.2]' info:) == 1 ]]
}

# Dropped on the window's middle (centred 1280x760 on 1920x1080), as a file manager drops.
for uri in "$file_url" "$http_url"; do
  load=$(beat_field load)
  result=$("$xdnd_drop" "$wid" 960 540 "$uri") || fail "the XDND drop of $uri failed"
  echo "drop $uri: $result"
  [[ $result == *accepted=0* ]] || fail "the window accepted the drop of $uri: $result"
  sleep 1.5
  fresh_beat 10 || fail "after dropping $uri the page is gone or silent: $(last_beat)"
  [[ $(beat_field load) == "$load" ]] || fail "dropping $uri reloaded the page"
  if [[ $uri == "$file_url" ]]; then
    wait_for 10 page_dark || fail "after dropping $uri the window does not show the page"
    mkdir -p "$artifacts" && cp "$work/page.png" "$artifacts/page-after-drop.png"
  fi
done

# The web process ends: the page comes back in a new one and polls the same engine.
load=$(beat_field load)
web_process=""
killed=""
# Through /proc: the live WebKitWebProcess among the program's descendants (WebKit may start it
# through a sandbox launcher), other than the one killed last.
find_web_process() {
  local stat pid comm state ppid p
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm state ppid _ <"$stat" 2>/dev/null || continue
    [[ $comm == "(WebKitWebProces)" && $state != Z && $pid != "$killed" ]] || continue
    p=$ppid
    while ((p > 1)); do
      ((p == app_pid)) && { web_process=$pid; return 0; }
      read -r _ _ _ p _ <"/proc/$p/stat" 2>/dev/null || break
    done
  done
  return 1
}
find_web_process || fail "no web process under the program"
kill -KILL "$web_process"
killed=$web_process
reloaded() { [[ $(beat_field load) != "$load" && $(beat_field ours) == true && $(beat_field answers) == true ]]; }
wait_for 60 reloaded || fail "the page did not come back after its web process was killed: $(last_beat)"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended with its web process"
# Said on standard error, with the cause, after the first wait of the backoff.
grep -qx 'web view: reloaded the page 0.5 s after its web content process crashed' "$errlog" ||
  fail "no line on standard error says that the page was reloaded and why"
# Ended again soon after: the page comes back once more, after twice the wait.
load=$(beat_field load)
wait_for 20 find_web_process || fail "no new web process under the program"
kill -KILL "$web_process"
killed=$web_process
wait_for 60 reloaded || fail "the page did not come back after its second web process was killed: $(last_beat)"
grep -qx 'web view: reloaded the page 1 s after its web content process crashed' "$errlog" ||
  fail "the second reload in a row did not wait twice as long: $(grep 'web view:' "$errlog")"
# Clicks reach the engine and the page shows the engine's counts.
shows_engine() {
  local engine shown
  engine=$(beat_field engine_left_down)
  shown=$(beat_field shown_left_down)
  [[ $engine =~ ^[0-9]+$ ]] && ((engine > 0)) && [[ $shown == "$engine" ]]
}
clicked=0
for _ in 1 2 3 4 5; do
  xdotool mousemove 960 540 click 1
  if wait_for 5 shows_engine; then
    clicked=1
    break
  fi
done
((clicked)) || fail "after the reload the page does not show the engine's clicks: $(last_beat)"

# Nothing foreign ever reached the dispatcher or even the server.
if grep -q '^foreign ' "$work/stdout"; then fail "a foreign document reached the dispatcher: $(grep '^foreign ' "$work/stdout")"; fi
[[ ! -s $work/server.log ]] || fail "the HTTP server was asked for: $(tr '\n' ' ' <"$work/server.log")"
echo "ok: navigation, new windows, frames and drops refused; the page survives its web process"
