# shellcheck shell=bash
# Start-up: a DPI port that arrives as the program starts, as a new user meets it: each
# protocol's port is created again and again around the moment `watch` starts (before it, as its
# monitor begins to listen for arrivals, during its first look for ports), beside a 1000 Hz
# mouse that arrives at the same time, and its DPI must be shown every time. One miss fails the
# row.

startup_rounds=${QVN_VM_STARTUP_ROUNDS:-12}
# startup_round DIR KIND ROUND: one start-up; prints "KIND ROUND ORDER DELAY ms|missed".
startup_round() {
  local dir=$1 kind=$2 round=$3 order delay i shown=
  mkdir -p "$dir"
  # The delay steps through 0 to 0.25 s; even rounds create the port first, odd ones start
  # watch first, so that the port's node appears before, at and after the monitor's first scan.
  delay=$(awk -v r="$round" 'BEGIN {printf "%.2f", (int(r / 2) % 8) * 0.05}')
  if ((round % 2 == 0)); then
    order=port_first
    device "$dir" mouse mouse 1000 2
    device "$dir" port port "$kind"
    sleep "$delay"
    watch_start "$dir" $watch_seconds
  else
    order=watch_first
    watch_start "$dir" $watch_seconds
    sleep "$delay"
    device "$dir" mouse mouse 1000 2
    device "$dir" port port "$kind"
  fi
  # The DPI is due within 10 s of both the port and the monitor being there; under TCG on a
  # busy machine the program itself may take seconds to start.
  wait_for "$dir/err.log" 'monitor started' 30 && wait_for "$dir/port.log" ' start$' 30
  for ((i = 0; i < 200; i++)); do
    last_dpi "$dir/out.log" | has -E '^[0-9]+ true$' && { shown=1; break; }
    sleep 0.05
  done
  device_stop port
  device_stop mouse
  watch_stop
  if [[ -n $shown ]]; then
    local since at
    since=$(printf '%s\n' "$(first_time "$dir/port.log" ' start$')" "$(first_time "$dir/err.log" 'monitor started')" | sort -g | tail -n 1)
    at=$(series "$dir/out.log" | awk '$4 != "null" {print $1; exit}')
    echo "$kind $round $order $delay $(awk -v a="$since" -v b="$at" 'BEGIN {printf "%.0f", b - a}')"
  else
    echo "$kind $round $order $delay missed"
  fi
}
# Each protocol's port, startup_rounds times (QVN_VM_STARTUP_ROUNDS, default 12): the DPI shown
# within 10 s of both the port and the monitor being there, every time.
row_port_at_startup() {
  local dir=$1 kind round missed
  for kind in nordic tarna tarnc; do
    for ((round = 0; round < startup_rounds; round++)); do
      startup_round "$dir/$kind-$round" "$kind" "$round" >>"$dir/rounds"
    done
  done
  missed=$(awk '$5 == "missed" {printf "%s%s %s (%s %s s)", sep, $1, $2, $3, $4; sep = ", "}' "$dir/rounds")
  [[ -z $missed ]] || fail "DPI never shown within 10 s: $missed"
  awk '$5 != "missed" {n++; if ($5 > worst) worst = $5} END {printf "%d start-ups, DPI shown at most %d ms after both the port and the monitor were there\n", NR, worst}' \
    "$dir/rounds" >"$dir/detail"
}

# The room's rows, in the order they run: row, expectation (table.sh says which there are).
ROWS+=(
  "port_at_startup         pass"
)
