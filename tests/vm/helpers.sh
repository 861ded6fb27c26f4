# shellcheck shell=bash
# The helpers that rows of several rooms share; tests/vm/scenarios sources this file before the
# rooms, and a helper that one room alone uses lives in that room. Times are the guest's
# CLOCK_MONOTONIC in ms, as `qvn-uhid` prints them.

# A row waits for the thing it needs (a node, a socket, a window, a first snapshot), never for
# a time: under TCG on a loaded machine anything may take many times longer than usual. Each
# wait has a generous limit, gives up early when the process that should bring the thing has
# exited, and on failure names the thing with the last lines of the row's logs.
#
# await SECONDS WHAT CONDITION...: polls the command CONDITION until it succeeds; on failure
# fails the row with "WHAT never came" and returns 1. While `await_pid` is set, its process
# exiting ends the wait at once.
row_logs=()  # the logs whose last lines a failed wait shows (the program's, a compositor's)
await_pid=
await() {
  local limit=$1 what=$2 until
  shift 2
  until=$((SECONDS + limit))
  while ! "$@"; do
    if [[ -n $await_pid ]] && ! kill -0 "$await_pid" 2>/dev/null; then
      "$@" && return 0  # it came as the process ended
      fail "$what never came: its process ($(cat "/proc/$await_pid/comm" 2>/dev/null || echo "pid $await_pid")) exited$(log_tails)"
      return 1
    fi
    if ((SECONDS >= until)); then
      fail "$what never came within $limit s$(log_tails)"
      return 1
    fi
    sleep 0.1
  done
}
# The last lines of each log in `row_logs`, on one line.
log_tails() {
  local log
  for log in "${row_logs[@]}"; do
    [[ -s $log ]] || continue
    printf ' [last of %s: %s]' "${log#"$work"/}" "$(tail -n 3 "$log" | cut -c 1-240 | paste -sd '|' | sed 's/|/ | /g')"
  done
}
# Conditions for `await`.
line_in() { grep -qE -- "$2" "$1" 2>/dev/null; }  # line_in FILE PATTERN
# Whether process PID has one of the NODEs open.
holds_node() {  # holds_node PID NODE...
  local fd target node
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null)
    for node in "${@:2}"; do [[ -n $node && $target == "$node" ]] && return 0; done
  done
  return 1
}

# watch_start DIR SECONDS [PREFIX...]: quorvane-cli watch --json for SECONDS, run through PREFIX
# (e.g. setpriv), with every line of its output and error stamped. Words in `watch_args` go
# to watch as well. Its standard error is among the row's logs.
watch_args=()
watch_start() {
  local dir=$1 seconds=$2
  shift 2
  mkdir -p "$dir"
  rm -f "$dir/watch.pid"
  { "$@" "$cli" watch --json --seconds "$seconds" "${watch_args[@]}" 2> >("$uhid" stamp >"$dir/err.log") &
    echo $! >"$dir/watch.pid"
    wait; } | "$uhid" stamp >"$dir/out.log" &
  watch_job=$!
  [[ " ${row_logs[*]} " == *" $dir/err.log "* ]] || row_logs+=("$dir/err.log")
  wait_for "$dir/watch.pid" . 30
  watch_pid=$(cat "$dir/watch.pid")
}
# watch_ready DIR: until watch's first snapshot with capture started (at most 120 s, less
# should watch exit).
watch_ready() {
  await_pid=$watch_pid await 120 "watch's first snapshot with capture started" \
    line_in "$1/out.log" '"capture_permission":"granted"'
}
# monitor_ready DIR: until the DPI monitor says it listens.
monitor_ready() { await_pid=$watch_pid await 120 "the DPI monitor's start" line_in "$1/err.log" 'monitor started'; }
watch_wait() { wait "$watch_job"; sleep 0.2; }  # the stamp of standard error drains last
watch_stop() { kill -TERM "$watch_pid" 2>/dev/null; watch_wait; }
# The guest runs emulated on a shared machine: every wait is for a condition, with room.
watch_seconds=120

# device DIR NAME ARGS...: a uhid device in the background, its log in DIR/NAME.log.
declare -A dev_pid
device() {
  local dir=$1 name=$2
  shift 2
  "$uhid" "$@" >"$dir/$name.log" 2>&1 &
  dev_pid[$name]=$!
}
# device_done DIR NAME [PATTERN]: until the device logs the end of its sequence (" done", or
# PATTERN).
device_done() {
  await_pid=${dev_pid[$2]} await 300 "the end of the $2 device's sequence" line_in "$1/$2.log" "${3:- done\$}"
}
# device_ready DIR NAME: until the kernel has started the device (its nodes are being made).
device_ready() {
  local logs=("${row_logs[@]}")
  row_logs+=("$1/$2.log")
  await_pid=${dev_pid[$2]} await 120 "the $2 device's nodes" line_in "$1/$2.log" ' start$'
  local status=$?
  row_logs=("${logs[@]}")
  return $status
}
device_stop() { kill "${dev_pid[$1]}" 2>/dev/null; wait "${dev_pid[$1]}" 2>/dev/null; }

# Wait until a file has a line matching a pattern (at most SECONDS).
wait_for() {  # wait_for FILE PATTERN SECONDS
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# The snapshots as "T observed_rate active dpi dpi_connected".
series() {
  sed -nE 's/^([0-9.]+) .*"observed_rate":([0-9]+),.*"active":(true|false),.*"dpi":([0-9]+|null),"dpi_connected":(true|false).*/\1 \2 \3 \4 \5/p' "$1"
}
# The last snapshot's "dpi dpi_connected".
last_dpi() { series "$1" | tail -n 1 | awk '{print $4, $5}'; }
# The first time of a stamped line matching a pattern.
first_time() { grep -E "$2" "$1" | head -n 1 | awk '{print $1}'; }

# Whether the input has a matching line; reads all of it (a grep -q that stops early would
# make the writer of a pipe fail under pipefail).
has() { grep "$@" >/dev/null; }

# Row outcome. `fail TEXT` records why a row failed; the row passes if nothing did.
fail() { row_failures+=("$*"); }

# The hidraw node of a uhid device of ours, by product ID.
hidraw_of() {  # hidraw_of PID
  local h
  for h in /sys/class/hidraw/hidraw*; do
    [[ $(readlink -f "$h/device") == */0003:1209:$1.* ]] && echo "/dev/${h##*/}"
  done
}

# The evdev node of the input device named NAME.
event_node() {  # event_node NAME
  local name_file node=
  for name_file in /sys/class/input/event*/device/name; do
    [[ $(cat "$name_file") == "$1" ]] && node=/dev/input/${name_file#/sys/class/input/} && node=${node%/device/name}
  done
  echo "$node"
}

# What the mouse sent, from its log, and what reached the capture, from the recording, in one
# form: "motion N DX DY; button B PRESSES RELEASES (1 to 5); wheel UP DOWN; pan RIGHT LEFT;
# other N; counts DX DY" (wheel and pan in steps; other: records of no such kind or button;
# counts: the mouse's own relative counts, which reach the capture from its evdev node).
x_summary() {
  awk '
    END {
      printf "motion %d %d %d", moves, dx, dy
      for (b = 1; b <= 5; b++) printf "; button %d %d %d", b, down[b], up[b]
      printf "; wheel %d %d; pan %d %d; other %d; counts %d %d\n", wu, wd, pr, pl, other, cx, cy
    }
    # Sent: qvn-uhid xmouse lines.
    $2 == "move" { moves += $3; dx += $3 * $4; dy += $3 * $5; cx += $3 * $4; cy += $3 * $5 }
    $2 == "button" { if ($4 == "down") down[$3]++; else up[$3]++ }
    $2 == "wheel" { if ($3 > 0) wu++; else wd++ }
    $2 == "pan" { if ($3 > 0) pr++; else pl++ }
    # Received: "event KIND BUTTON VALUE DX DY" from the recording.
    $1 == "event" && $2 == 6 { moves++; dx += $5; dy += $6 }
    $1 == "event" && $2 == 7 { cx += $5; cy += $6 }
    $1 == "event" && $2 == 3 { if ($3 < 1 || $3 > 5) other++; else if ($4 != 0) down[$3]++; else up[$3]++ }
    $1 == "event" && $2 == 4 { if ($4 > 0) wu += $4; else wd -= $4 }
    $1 == "event" && $2 == 5 { if ($4 > 0) pr += $4; else pl -= $4 }
    $1 == "event" && ($2 < 3 || $2 > 7) { other++ }'
}
x_received() {  # x_received RECORDING
  sed -nE 's/^\{"event":\{"kind":([0-9]+),"button":([0-9]+),"value":(-?[0-9]+),.*"dx":(-?[0-9]+),"dy":(-?[0-9]+)\}\}$/event \1 \2 \3 \4 \5/p' "$1" |
    x_summary
}
# The last snapshot's counters as "left_down left_up middle_down ... x2_up wheel_up wheel_down
# side_right side_left", and the same from what the mouse sent (HID buttons 1 left, 2 right,
# 3 middle, 4 and 5 the sides).
x_counters() {
  grep '"metrics"' "$1" | tail -n 1 | sed -E 's/.*"button_counts":\{([^}]*)\}.*"wheel_up_count":([0-9]+),"wheel_down_count":([0-9]+),.*"side_wheel_left_count":([0-9]+),"side_wheel_right_count":([0-9]+).*/\1 \2 \3 \5 \4/; s/"[a-z0-9_]+"://g; s/,/ /g'
}
# The motion points of every snapshot (what the trace draws), as "motion N DX DY".
x_points() {
  grep -oE '\{"dx":-?[0-9]+,"dy":-?[0-9]+,"screen_x"' "$1" | sed -E 's/[^-0-9,]//g' |
    awk -F, '{ n++; dx += $1; dy += $2 } END { printf "motion %d %d %d\n", n, dx, dy }'
}
# The last snapshot's device counts as "counts DX DY", as x_summary ends.
x_device_counts() {
  grep '"metrics"' "$1" | tail -n 1 | sed -nE 's/.*"device_counts":\{"dx":(-?[0-9]+),"dy":(-?[0-9]+)\}.*/counts \1 \2/p'
}
x_sent_counters() {
  sed -E 's/^motion [^;]*; //; s/button [0-9] //g; s/(wheel|pan|other) //g; s/;//g' <<<"$1" |
    awk '{ print $1, $2, $5, $6, $3, $4, $7, $8, $9, $10, $11, $12, $13, $14 }'
}

# The nodes of the devices whose name (the input device's, or the HID device's for hidraw)
# is exactly NAME, as "hidraw NODE" and "event NODE" lines.
nodes_named() {  # nodes_named NAME
  local n
  for n in /sys/class/hidraw/hidraw*; do
    grep -qxF "HID_NAME=$1" "$n/device/uevent" 2>/dev/null && echo "hidraw /dev/${n##*/}"
  done
  for n in /sys/class/input/event*; do
    [[ $(cat "$n/device/name" 2>/dev/null) == "$1" ]] && echo "event /dev/input/${n##*/}"
  done
}

# Stops processes: TERM, then KILL after 5 s.
wl_stop() {  # wl_stop PID...
  local p i
  kill "$@" 2>/dev/null
  for p in "$@"; do
    for ((i = 0; i < 50; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
}
