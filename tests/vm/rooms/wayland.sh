# shellcheck shell=bash
# Wayland: sway (a headless output, its libinput backend reading the VM's devices) with
# XWayland; Quorvane's window on the left half, a native Wayland window (weston-flower) on the
# right. A bouncing mouse plays its sequence with the pointer over each window in turn: what
# it did over the Wayland window, which XWayland never passes on, is counted exactly, and so
# is what it did over Quorvane's, none twice. Every step is bounded and the row's logs are
# copied out after each one, so that a session that wedges still says where.

wl_user=65534
wl_rt=/tmp/xdg-wayland
wl_sock=
wl_step() {  # wl_step DIR TEXT: what the row is about to do, with the logs so far copied out
  echo "$(awk '{print $1}' /proc/uptime) $2" >>"$1/steps"
  mkdir -p "$out/${1##*/}"
  cp -r "$1/." "$out/${1##*/}/" 2>/dev/null
}
wl_msg() { SWAYSOCK=$wl_sock timeout 30 swaymsg "$@"; }
wl_as_user() {  # wl_as_user CMD...: as the session's user, in its runtime directory
  setpriv --reuid=$wl_user --regid=$wl_user --clear-groups env -i HOME="$wl_rt" \
    XDG_RUNTIME_DIR="$wl_rt" PATH=/usr/bin:/bin:/usr/sbin:/sbin "$@"
}
# Conditions for the session's waits.
wl_tree_has() { wl_msg -t get_tree 2>/dev/null | has -F "$1"; }       # wl_tree_has TEXT
wl_inputs_have() { wl_msg -t get_inputs 2>/dev/null | has -F "$1"; }  # wl_inputs_have NAME
wl_ipc_up() {  # sway answers on its IPC socket (and wl_sock names it)
  wl_sock=$(ls "$wl_rt"/sway-ipc.*.sock 2>/dev/null | head -n 1)
  [[ -n $wl_sock ]] && wl_msg -t get_version >/dev/null 2>&1
}
wl_x_answers() { wl_as_user DISPLAY="$1" timeout 30 xdpyinfo >/dev/null 2>&1; }  # wl_x_answers :N
wayland_sequence() {  # wayland_sequence DIR TAG X Y: the pointer to (X, Y), then the sequence
  local dir=$1 tag=$2
  wl_step "$dir" "mouse over $tag at $3,$4"
  device "$dir" "mouse_$tag" xmouse chatter
  if device_ready "$dir" "mouse_$tag" &&
     await 120 "sway's taking the $tag mouse" wl_inputs_have 'Quorvane test mouse'; then
    wl_msg -t get_inputs >"$dir/inputs_$tag.json" 2>&1
    wl_msg seat seat0 cursor set "$3" "$4" >>"$dir/swaymsg.log" 2>&1
    sleep 1
    kill -USR1 "${dev_pid[mouse_$tag]}"
    device_done "$dir" "mouse_$tag"
    sleep 1
  fi
  device_stop "mouse_$tag"
}
# What the mouse did over either window reaches `watch` on XWayland exactly once (its records
# and counters), and a screenshot shows both windows.
row_wayland() {
  # The logs so far, copied out every few seconds while the session runs.
  mkdir -p "$out/${1##*/}"
  (while sleep 3; do cp -r "$1/." "$out/${1##*/}/" 2>/dev/null; done) &
  local copier=$!
  wl_session "$1"
  wl_stop "$copier"
}
# Every part of the session is waited for by what shows it is there: seatd's socket, sway's
# IPC answer, the Wayland socket, XWayland answering a client, each window in sway's tree,
# each mouse among sway's inputs, watch's first snapshot. The session's clients are started
# here, as the session's user with the environment sway gives its own children, so that a
# client that exits ends the wait for it at once.
wl_session() {
  local dir=$1 cfg seatd_pid sway_pid app_pid flower_pid wl_display x_display pids=()
  rm -rf "$wl_rt"
  # An earlier session's XWayland socket, if it was killed, would pass for this one's.
  rm -f /tmp/.X11-unix/X[0-69] /tmp/.X[0-69]-lock
  mkdir -p "$wl_rt"
  # The session's clients write their logs and the screenshot here.
  chown "$wl_user:$wl_user" "$wl_rt" "$dir"
  chmod 700 "$wl_rt"
  wl_step "$dir" "seatd"
  row_logs+=("$dir/seatd.log")
  /usr/sbin/seatd -u nobody -g nogroup >"$dir/seatd.log" 2>&1 &
  seatd_pid=$!
  pids=("$seatd_pid")
  if ! await_pid=$seatd_pid await 120 "seatd's socket" test -S /run/seatd.sock; then
    wl_stop "${pids[@]}"
    return
  fi
  cfg=$dir/sway.conf
  printf '%s\n' 'xwayland enable' 'output HEADLESS-1 resolution 1280x720 position 0 0' \
    'default_border none' 'focus_follows_mouse no' >"$cfg"
  chmod 644 "$cfg"
  wl_step "$dir" "sway"
  row_logs+=("$dir/sway.log")
  wl_as_user WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman LIBSEAT_BACKEND=seatd \
    sway -d -c "$cfg" >"$dir/sway.log" 2>&1 &
  sway_pid=$!
  pids=("$sway_pid" "${pids[@]}")
  wl_sock=
  if ! await_pid=$sway_pid await 180 "sway's IPC socket" wl_ipc_up ||
     ! await_pid=$sway_pid await 60 "sway's Wayland socket" compgen -G "$wl_rt/wayland-[0-9]"; then
    wl_stop "${pids[@]}"
    return
  fi
  wl_display=$(cd "$wl_rt" && ls wayland-[0-9] | head -n 1)
  # XWayland: the X socket sway made (Xvfb's :7 and Xorg's :8 aside), answering a client.
  wl_step "$dir" "XWayland"
  if ! await_pid=$sway_pid await 120 "XWayland's socket" compgen -G '/tmp/.X11-unix/X[0-69]'; then
    wl_stop "${pids[@]}"
    return
  fi
  x_display=:$(cd /tmp/.X11-unix && ls X* | grep -vx 'X7\|X8' | head -n 1 | tr -d X)
  if ! await_pid=$sway_pid await 300 "XWayland's answer on $x_display" wl_x_answers "$x_display"; then
    wl_stop "${pids[@]}"
    return
  fi
  # Quorvane's window first (the left half), the Wayland window beside it (the right half).
  wl_step "$dir" "quorvane window"
  row_logs+=("$dir/app.log")
  wl_as_user WAYLAND_DISPLAY="$wl_display" DISPLAY="$x_display" SWAYSOCK="$wl_sock" \
    "$app" >"$dir/app.log" 2>&1 &
  app_pid=$!
  pids=("$app_pid" "${pids[@]}")
  if ! await_pid=$app_pid await 600 "Quorvane's window" wl_tree_has '"shell": "xwayland"'; then
    wl_stop "${pids[@]}"
    return
  fi
  wl_step "$dir" "weston-flower"
  row_logs+=("$dir/flower.log")
  wl_as_user WAYLAND_DISPLAY="$wl_display" DISPLAY="$x_display" SWAYSOCK="$wl_sock" \
    weston-flower >"$dir/flower.log" 2>&1 &
  flower_pid=$!
  pids=("$flower_pid" "${pids[@]}")
  if ! await_pid=$flower_pid await 300 "weston-flower's window" wl_tree_has '"app_id": "org.freedesktop.weston.flower"'; then
    wl_stop "${pids[@]}"
    return
  fi
  wl_msg -t get_tree >"$dir/tree.json" 2>&1
  wl_step "$dir" "watch on XWayland $x_display"
  # As the session's user (XWayland answers no one else) in the input group (the mice's nodes).
  watch_start "$dir" $watch_seconds setpriv --reuid=$wl_user --regid=$wl_user \
    --groups="$(getent group input | cut -d: -f3)" env -u WAYLAND_DISPLAY DISPLAY="$x_display" \
    sh -c 'exec "$@" --record "$0"' "$dir/record.jsonl"
  watch_ready "$dir"
  wayland_sequence "$dir" app 320 360
  wayland_sequence "$dir" flower 960 360
  # The last step counted (a pan to the left over each window), then a moment for anything
  # counted twice.
  wait_for "$dir/out.log" '"side_wheel_left_count":2' 60
  sleep 0.5
  wl_step "$dir" "grim"
  wl_as_user WAYLAND_DISPLAY="$wl_display" timeout 120 grim "$dir/screen.png" >"$dir/grim.log" 2>&1 ||
    fail "grim failed (see grim.log)"
  wl_step "$dir" "stop"
  watch_stop
  wl_msg exit >/dev/null 2>&1
  wl_stop "${pids[@]}"
  local sent got counters want left right
  sent=$(cat "$dir"/mouse_app.log "$dir"/mouse_flower.log | x_summary)
  got=$(x_received "$dir/record.jsonl")
  [[ ${got#*; } == "${sent#*; }" ]] || fail "received: $got"
  counters=$(x_counters "$dir/out.log")
  want=$(x_sent_counters "$sent")
  [[ $counters == "$want" ]] || fail "snapshot counters $counters, expected $want"
  left=$(timeout 30 convert "$dir/screen.png" -format '%[pixel:p{320,360}]' info: 2>/dev/null)
  right=$(timeout 30 convert "$dir/screen.png" -format '%[pixel:p{960,360}]' info: 2>/dev/null)
  echo "sent over both windows: $sent; screenshot: left $left, right $right" >"$dir/detail"
  has -F 'no X display' "$dir/err.log" && fail "watch did not reach XWayland (see err.log)"
  # Each half shows its window: not the empty output (black), and not one another.
  [[ -n $left && $left != "srgb(0,0,0)" ]] || fail "Quorvane's window is not on screen"
  [[ -n $right && $right != "srgb(0,0,0)" && $right != "$left" ]] ||
    fail "the Wayland window is not on screen"
  wl_step "$dir" "checked"
}

# The room's rows, in the order they run: row, expectation (table.sh says which there are).
ROWS+=(
  "wayland                 pass"
)
