# shellcheck shell=bash
# Device input: a mouse's whole sequence of moves, clicks and wheel steps (qvn-uhid xmouse)
# reaching `watch`'s capture exactly once, under a real Xorg (the X group, which runs after the
# table with one Xorg for all its rows) and with no display at all (evdev alone), and the
# events lost at 8000 Hz (a benchmark row).
#
# Under X: Xorg with the dummy video driver and the libinput input driver
# (tests/vm/data/xorg.conf) adds a uhid mouse as udev announces it, as on a desktop; the mouse
# plays a fixed sequence and `watch --record` lists every record that reached the capture. Xvfb
# has no input devices: only a real server shows what libinput and the X server make of a
# kernel device (high-resolution wheels, buttons 4 to 7 emulated from scroll valuators beside
# the scroll motion itself).

x_display=:8
xorg_pid=
xorg_log=

# One Xorg for the whole X group; it takes several seconds to start under TCG.
xorg_start() {
  mkdir -p "$work/xorg/conf.d"
  # -configdir: an empty one, so that no configuration of this machine's /etc comes in.
  /usr/lib/xorg/Xorg "$x_display" -config "$here/data/xorg.conf" -configdir "$work/xorg/conf.d" \
    -logfile "$xorg_log" -noreset >"$work/xorg/stderr.log" 2>&1 &
  xorg_pid=$!
  local i
  for ((i = 0; i < 3000; i++)); do
    # A client is answered once the server has set up its screen and its first devices.
    xdpyinfo -display "$x_display" >/dev/null 2>&1 && return 0
    kill -0 "$xorg_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}
xorg_stop() {
  [[ -n $xorg_pid ]] || return 0
  kill "$xorg_pid" 2>/dev/null
  wait "$xorg_pid" 2>/dev/null
  xorg_pid=
}

# Whether Xorg has turned on the input device NAME since byte OFFSET of its log: libinput
# reports the device again when X enables it, after X's own "Adding extended input device".
x_device_on() {  # x_device_on NAME OFFSET
  tail -c +$(($2 + 1)) "$xorg_log" | awk -v n="$1" '
    index($0, "Adding extended input device \"" n "\"") { added = 1; on = 0; next }
    added && index($0, n ": device is a pointer") { on = 1 }
    END { exit !on }'
}

# x_row DIR classic|hires|chatter: the mouse's whole sequence reaches the capture exactly once:
# in the records the bridge hands over, in the snapshot's counters and in its motion points.
x_row() {
  local dir=$1 kind=$2 name offset sent got
  if [[ -z $xorg_pid ]]; then
    cp "$xorg_log" "$work/xorg/stderr.log" "$dir/" 2>/dev/null
    row_logs=("$dir/xorg.log" "$dir/stderr.log")
    fail "Xorg's answer to a client never came$(log_tails)"
    return
  fi
  name="Quorvane test mouse"
  [[ $kind == hires ]] && name="Quorvane test hi-res mouse"
  offset=$(stat -c %s "$xorg_log")
  # The recording rides on watch's own command line: sh execs the program with the option
  # added, so the process watch_start follows is the program itself.
  watch_start "$dir" $watch_seconds env DISPLAY="$x_display" sh -c 'exec "$@" --record "$0"' "$dir/record.jsonl"
  watch_ready "$dir"
  device "$dir" mouse xmouse "$kind"
  row_logs+=("$xorg_log")
  await_pid=$xorg_pid await 120 "Xorg's turning the mouse on" x_device_on "$name" "$offset"
  kill -USR1 "${dev_pid[mouse]}"
  device_done "$dir" mouse
  # The last step (a pan to the left) shown, then a moment for anything counted twice.
  wait_for "$dir/out.log" '"side_wheel_left_count":[1-9]' 60
  sleep 0.5
  device_stop mouse
  watch_stop
  tail -c +$((offset + 1)) "$xorg_log" >"$dir/xorg.log"
  sent=$(x_summary <"$dir/mouse.log")
  got=$(x_received "$dir/record.jsonl")
  echo "sent: $sent" >"$dir/detail"
  [[ $got == "$sent" ]] || fail "received: $got"
  local counters want
  counters=$(x_counters "$dir/out.log")
  want=$(x_sent_counters "$sent")
  [[ $counters == "$want" ]] || fail "snapshot counters $counters, expected $want"
  local points
  points=$(x_points "$dir/out.log")
  [[ $points == "${sent%%;*}" ]] || fail "the snapshots' points: $points"
  counters=$(x_device_counts "$dir/out.log")
  [[ $counters == "${sent##*; }" ]] || fail "the snapshot's device counts: $counters"
}
row_x_input_classic() { x_row "$1" classic; }
row_x_input_hires() { x_row "$1" hires; }
# A bouncing left switch under Xorg with libinput, which debounces it into one click: the
# mouse's evdev node shows both, and each is counted once.
row_x_input_chatter() { x_row "$1" chatter; }

# nodisplay_row DIR classic|hires|chatter: the same sequences with no display server at all:
# every button and wheel step from the mouse's evdev node, counted exactly, and its relative
# counts handed on whole (in the snapshot's device counts); no motion records and no points
# (position and trace need a display), and watch says so.
nodisplay_row() {
  local dir=$1 kind=$2 sent got
  device "$dir" mouse xmouse "$kind"
  device_ready "$dir" mouse
  watch_start "$dir" $watch_seconds env -u DISPLAY -u WAYLAND_DISPLAY sh -c 'exec "$@" --record "$0"' "$dir/record.jsonl"
  watch_ready "$dir"
  kill -USR1 "${dev_pid[mouse]}"
  device_done "$dir" mouse
  wait_for "$dir/out.log" '"side_wheel_left_count":[1-9]' 60
  sleep 0.5
  device_stop mouse
  watch_stop
  has -F 'position and trace need a display' "$dir/err.log" ||
    fail "watch did not say that position and trace need a display"
  sent=$(x_summary <"$dir/mouse.log")
  got=$(x_received "$dir/record.jsonl")
  echo "sent: $sent" >"$dir/detail"
  [[ $got == "motion 0 0 0; ${sent#*; }" ]] || fail "received: $got"
  local counters want
  counters=$(x_counters "$dir/out.log")
  want=$(x_sent_counters "$sent")
  [[ $counters == "$want" ]] || fail "snapshot counters $counters, expected $want"
  counters=$(x_device_counts "$dir/out.log")
  [[ $counters == "${sent##*; }" ]] || fail "the snapshot's device counts: $counters"
  [[ $(x_points "$dir/out.log") == "motion 0 0 0" ]] || fail "points without a display"
}
row_nodisplay_classic() { nodisplay_row "$1" classic; }
row_nodisplay_hires() { nodisplay_row "$1" hires; }
row_nodisplay_chatter() { nodisplay_row "$1" chatter; }

# Events lost at 8000 Hz (bench): a mouse with no display sends motion, button changes and wheel
# steps mixed (qvn-uhid mixmouse) while watch runs; what the engine counted (the last snapshot's
# left button, wheel and device counts) against what the mouse sent. A count above what was
# sent is a fault (counted twice); one below is a loss, the figure. Under TCG the guest rarely
# sends 8000 a second: the rate it reached goes with the figure.
row_evdev_events_lost() {
  local dir=$1 mixed got
  device "$dir" mouse mixmouse 8000 8
  device_ready "$dir" mouse
  watch_start "$dir" $watch_seconds env -u DISPLAY -u WAYLAND_DISPLAY
  await_pid=$watch_pid await 120 "the program's opening the mouse's nodes" line_in "$dir/mouse.log" ' open$'
  watch_ready "$dir"
  sleep 1  # every reader of the program has its node open
  kill -USR1 "${dev_pid[mouse]}"
  device_done "$dir" mouse ' sent '
  sleep 1
  watch_stop
  device_stop mouse
  mixed=$(awk '$2 == "mixed" {print $3, $4, $5, $6, $7, $8, $9}' "$dir/mouse.log")
  got=$(grep '"metrics"' "$dir/out.log" | tail -n 1 | sed -nE 's/.*"left_down":([0-9]+),"left_up":([0-9]+),.*"wheel_up_count":([0-9]+),"wheel_down_count":([0-9]+),.*"device_counts":\{"dx":(-?[0-9]+),"dy":(-?[0-9]+)\}.*/\5 \6 \1 \2 \3 \4/p')
  local rate
  rate=$(awk '$2 == "sent" {print $5}' "$dir/mouse.log")
  # Sent: REPORTS DX DY PRESSES RELEASES UP DOWN; counted: DX DY PRESSES RELEASES UP DOWN.
  # Every report moved (+1, -1): the counted dx is the reports counted, and dy must match it.
  read -r lost extra total < <(awk -v s="$mixed" -v g="$got" 'BEGIN {
      if (split(s, a, " ") != 7 || split(g, b, " ") != 6) { print "none none none"; exit }
      for (i = 1; i <= 6; i++) {
        if (i == 2) continue
        d = a[i + 1] - b[i]
        if (d > 0) lost += d; else extra -= d
      }
      if (b[1] + b[2] != 0) extra += b[1] + b[2] > 0 ? b[1] + b[2] : -(b[1] + b[2])
      print lost + 0, extra + 0, a[1] + a[4] + a[5] + a[6] + a[7]
    }')
  echo "evdev_lost $lost" >>"$dir/measures"
  echo "evdev_achieved $rate" >>"$dir/measures"
  echo "sent (reports dx dy presses releases up down) $mixed at $rate Hz; counted (dx dy presses releases up down) $got; $lost of $total events lost, $extra counted more than sent" >"$dir/detail"
  [[ $lost != none ]] || fail "no counts to compare"
  [[ $extra == 0 ]] || fail "counted more than was sent"
}

# The X group's table, run after the others with one Xorg for all its rows.
X_ROWS=(
  "x_input_classic         pass"
  "x_input_hires           pass"
  "x_input_chatter         pass"
)
x_rows() {  # x_rows [ROW...]: the rows named, or all
  local entry name expect tried=
  xorg_log=$work/xorg/xorg.log
  for entry in "${X_ROWS[@]}"; do
    read -r name expect <<<"$entry"
    (($#)) && [[ " $* " != *" $name "* ]] && continue
    if [[ -z $tried ]]; then
      tried=1
      xorg_start || xorg_stop  # each row then says why
    fi
    run_row "$name" "$expect"
  done
  xorg_stop
}

# The room's rows, in the order they run: row, expectation (table.sh says which there are). The
# X group's rows are in X_ROWS above; evdev_events_lost runs only when named (bench).
ROWS+=(
  "nodisplay_classic       pass"
  "nodisplay_hires         pass"
  "nodisplay_chatter       pass"
)
