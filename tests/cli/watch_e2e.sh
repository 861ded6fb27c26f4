#!/usr/bin/env bash
# `quorvane-cli watch` on a real X server (our own Xvfb) with XTEST input from xdotool:
#  1. the status lines show the pointer's position after relative moves, and nothing but
#     status lines reaches standard output (the DPI monitor's lines go to standard error);
#  2. `--json --record FILE` while moving, clicking and scrolling: replaying FILE gives the
#     same snapshots, line by line;
#  3. a run without --seconds ended by a hang-up (the terminal closed) still puts its recording
#     in place, and that recording replays as the run went;
#  4. a run whose reader goes away (`watch --record FILE | head`) ends as well as on Ctrl-C:
#     its recording is in place and replays from the start as the run printed it.
#   watch_e2e.sh QUORVANE_CLI
set -uo pipefail
cli=$1

# On macOS watch reads the system's event tap, which no X server feeds (and the shell may be
# bash 3.2, which xvfb.sh's descriptor handling needs newer): nothing here would reach it.
[[ $(uname -s) == Darwin ]] && { echo "SKIP: on macOS watch reads the event tap, not X"; exit 77; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/xvfb.sh"
e2e_begin qvn-cli-e2e
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [[ -s $f ]] && { echo "--- $f" >&2; tail -n 5 "$f" >&2; }; done
  exit 1
}

start_xvfb 1280x800x24 || fail "Xvfb did not start"
xdotool mousemove 400 300 || fail "xdotool cannot reach the display"

# wiggle ACTIONS...: after the capture has had time to connect, a few rounds of input.
wiggle() {
  sleep 0.3
  for _ in 1 2 3 4 5; do
    xdotool mousemove_relative 7 3 "$@"
    sleep 0.05
  done
}

# 1. Status lines.
"$cli" watch --seconds 1 >"$work/status.out" 2>"$work/status.err" &
watch_pid=$!
pids+=($watch_pid)
wiggle
wait "$watch_pid" || fail "watch exited with status $?"
[[ -s $work/status.out ]] || fail "no status lines"
grep -v '^rate [0-9]* Hz | polling ' "$work/status.out" && fail "stdout holds more than status lines"
last=$(tail -n 1 "$work/status.out")
[[ $last == *"permission granted"* ]] || fail "access not granted: $last"
position=$(sed -E 's/.*\| position (-?[0-9]+),(-?[0-9]+) .*/\1,\2/' <<<"$last")
[[ $position != 0,0 && $position =~ ^[0-9]+,[0-9]+$ ]] || fail "position not reported: $last"
x=${position%,*}
((x > 400)) || fail "the pointer moved right from 400 but shows $position"

# 2. Record and replay.
"$cli" watch --seconds 1 --json --record "$work/session.replay" >"$work/json.out" 2>"$work/json.err" &
watch_pid=$!
pids+=($watch_pid)
wiggle click 1 click 3 click 4 click 5
wait "$watch_pid" || fail "watch --record exited with status $?"
grep -q '"points":\[{' "$work/json.out" || fail "no snapshot carried motion points"
grep -q '"event":{"kind":3' "$work/session.replay" || fail "no button event recorded"
grep -q '"event":{"kind":4' "$work/session.replay" || fail "no wheel event recorded"
"$cli" replay "$work/session.replay" >"$work/replay.out" 2>"$work/replay.err" || fail "replay failed"
lines=$(wc -l <"$work/json.out")
diff -q "$work/json.out" "$work/replay.out" >/dev/null || {
  diff "$work/json.out" "$work/replay.out" | head -n 6 >&2
  fail "replay differs from the live snapshots"
}
echo "ok: $lines snapshots reproduced, last position $position"

# 3. A hang-up ends the run as Ctrl-C does, and the recording is kept.
"$cli" watch --json --record "$work/hangup.replay" >"$work/hangup.out" 2>"$work/hangup.err" &
watch_pid=$!
pids+=($watch_pid)
wiggle click 1
kill -HUP "$watch_pid"
wait "$watch_pid" || fail "watch --record ended by SIGHUP exited with status $?"
[[ -s $work/hangup.replay ]] || fail "the hang-up lost the recording"
ls -A "$work" | grep -q '^\.hangup\.replay\.' && fail "a temporary was left beside the recording"
"$cli" replay "$work/hangup.replay" >"$work/hangup-replay.out" 2>"$work/hangup-replay.err" ||
  fail "replay of the hang-up's recording failed"
diff -q "$work/hangup.out" "$work/hangup-replay.out" >/dev/null ||
  fail "replay of the hang-up's recording differs from its live snapshots"
echo "ok: a hang-up kept the recording ($(wc -l <"$work/hangup.out") snapshots)"

# 4. A closed standard output ends the run, and the recording is kept (pointer access is
# input enough for it to be written).
"$cli" watch --json --record "$work/head.replay" 2>"$work/head.err" | head -n 20 >"$work/head.out"
status=${PIPESTATUS[0]}
((status == 0)) || fail "watch --record behind head exited with status $status"
[[ -s $work/head.replay ]] || fail "a closed output lost the recording"
ls -A "$work" | grep -q '^\.head\.replay\.' && fail "a temporary was left beside the recording"
"$cli" replay "$work/head.replay" 2>"$work/head-replay.err" | head -n 20 >"$work/head-replay.out"
diff -q "$work/head.out" "$work/head-replay.out" >/dev/null ||
  fail "replay of the recording behind head differs from what head read"
echo "ok: a closed output kept the recording ($(wc -l <"$work/head.replay") lines)"
