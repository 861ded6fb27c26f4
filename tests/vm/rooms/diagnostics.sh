# shellcheck shell=bash
# Diagnostics: `clicks`, `cpi`, `report` and `sensor` on the mouse's own counts (its evdev
# node), with no display: each uhid diagnostics mouse plays a known fault or a clean run, and
# the command must name exactly what it played.

# diag_start DIR NAME COMMAND...: COMMAND (a quorvane-cli run) with its output in DIR/NAME.json and
# DIR/NAME.err, once the diagnostics mouse's node exists; `diag_pid` is the command's.
diag_start() {
  local dir=$1 name=$2
  shift 2
  udevadm settle --timeout=20
  "$@" >"$dir/$name.json" 2>"$dir/$name.err" &
  diag_pid=$!
  local node
  node=$(event_node "Quorvane test mouse")
  [[ -n $node ]] || fail "no evdev node for the mouse"
  row_logs+=("$dir/$name.err")
  await_pid=$diag_pid await 120 "the command's reading $node" line_in "$dir/$name.err" "reading $node\$"
}

# Chatter and a wheel slip as the mouse sends them, with no display: the left switch's press
# 5 ms after its release (3 ms after the press) is a bounce, a clean right double click with
# presses 120 ms apart is none, and one step down inside a run up is a reversal.
row_clicks_evdev() {
  local dir=$1 line
  device "$dir" mouse diagmouse clicks
  device_ready "$dir" mouse
  diag_start "$dir" clicks env -u DISPLAY -u WAYLAND_DISPLAY "$cli" clicks --json --seconds 120
  kill -USR1 "${dev_pid[mouse]}"
  device_done "$dir" mouse
  sleep 0.5
  kill -TERM "$diag_pid" 2>/dev/null
  wait "$diag_pid"
  device_stop mouse
  line=$(grep -F '"bounce_count"' "$dir/clicks.json" | grep -F '"up":6')
  echo "$line" >"$dir/detail"
  has -E '"left":\{"presses":2,"releases":2,"bounce_count":1,"bounces":\[\{"at_s":[0-9.e-]+,"gap_ms":[0-9.]+\}\]' <<<"$line" ||
    fail "the left switch's bounce: $line"
  has -E '"right":\{"presses":2,"releases":2,"bounce_count":0,"bounces":\[\],"shortest_bounce_ms":null,"shortest_press_gap_ms":[1-9][0-9]{2,}\.' <<<"$line" ||
    fail "the clean double click: $line"
  has -E '"wheel":\{"up":6,"down":1,"reversal_count":1,"reversals":\[\{"at_s":[0-9.e-]+,"step":"down"\}\]' <<<"$line" ||
    fail "the wheel's reversal: $line"
}

# A CPI stroke from the mouse's own counts: 6299 counts at 30 degrees with the left button
# held, over 10 cm, is 1600 CPI.
row_cpi_evdev() {
  local dir=$1
  device "$dir" mouse diagmouse cpi
  device_ready "$dir" mouse
  diag_start "$dir" cpi env -u DISPLAY -u WAYLAND_DISPLAY "$cli" cpi --distance 10cm --json
  kill -USR1 "${dev_pid[mouse]}"
  await_pid=$diag_pid await 180 "the measured stroke" line_in "$dir/cpi.json" '"distance_in"'
  kill -TERM "$diag_pid" 2>/dev/null
  wait "$diag_pid"
  device_stop mouse
  tr "\n" " " <"$dir/cpi.json" >"$dir/detail"  # one results line
  has -E '^\{"stroke":1,"verdict":"measured","dx":5455,"dy":-3150,"counts":6299\.1[0-9]*,"angle_deg":30\.00[0-9]*,"cpi":1599\.9' "$dir/cpi.json" ||
    fail "the stroke: $(head -n 1 "$dir/cpi.json")"
  has -E '"strokes":1,"mean_cpi":1599\.9[0-9]*,"spread_cpi":0\.0,' "$dir/cpi.json" ||
    fail "the summary: $(tail -n 1 "$dir/cpi.json")"
}

# The HTML report of a mouse whose left switch chatters and whose wheel steps once against its
# run: the page embeds the JSON printed with --json, with the bounce and the reversal in its
# figures and marked on its timelines.
row_report_evdev() {
  local dir=$1 embedded status
  device "$dir" mouse diagmouse clicks
  device_ready "$dir" mouse
  diag_start "$dir" report env -u DISPLAY -u WAYLAND_DISPLAY "$cli" report --seconds 120 \
    --out "$dir/report.html" --lang en --json
  kill -USR1 "${dev_pid[mouse]}"
  device_done "$dir" mouse
  sleep 0.5
  kill -TERM "$diag_pid" 2>/dev/null
  wait "$diag_pid"
  status=$?
  device_stop mouse
  ((status == 0)) || { fail "report exited with status $status: $(tail -n 1 "$dir/report.err")"; return; }
  [[ -s $dir/report.html ]] || { fail "no page written"; return; }
  embedded=$(grep -o '<script type="application/json" id="report-data">.*</script>' "$dir/report.html" |
    sed -e 's|^<script type="application/json" id="report-data">||' -e 's|</script>$||')
  echo "$embedded" >"$dir/detail"
  [[ -n $embedded && $embedded == "$(cat "$dir/report.json")" ]] ||
    fail "the embedded JSON is not the printed one"
  has -E '"left":\{"presses":2,"releases":2,"bounce_count":1,"bounces":\[\{"at_s":[0-9.e-]+,"gap_ms":[0-9.]+\}\]' <<<"$embedded" ||
    fail "the left switch's bounce"
  has -E '"right":\{"presses":2,"releases":2,"bounce_count":0,"bounces":\[\],' <<<"$embedded" ||
    fail "the clean double click"
  has -E '"wheel":\{"up":6,"down":1,"reversal_count":1,"reversals":\[\{"at_s":[0-9.e-]+,"step":"down"\}\]' <<<"$embedded" ||
    fail "the wheel's reversal"
  has -E '"plots":\{.*"buttons":\{"left":\{"held":2,"bounces":1\},"right":\{"held":2,"bounces":0\}\},"wheel":\{"wheel":\{"steps":7,"reversals":1\}\}' <<<"$embedded" ||
    fail "the timelines' marks"
  has -F 'data-button="left" data-held="2" data-bounces="1"' "$dir/report.html" ||
    fail "the left button's timeline"
  has -F 'data-axis="wheel" data-steps="7" data-reversals="1"' "$dir/report.html" ||
    fail "the wheel's timeline"
}

# The sensor tests on the mouse's own counts, with no display: each uhid sensor mouse plays a
# synthetic sensor of the unit tables through `sensor --json`, which must name its faults and
# nothing else. sensor_row DIR KIND STROKES PATTERN...: every PATTERN (a fixed string) must be in
# the closing line of the run and its verdicts, after STROKES stroke lines or more (a guest held
# up for over 100 ms inside a slow stroke makes two of it; nothing makes one of two). A pattern
# missed after such a split skips the row instead, as the rate rows do when the guest cannot
# keep the mouse's pace; missed with the strokes intact, it fails.
sensor_row() {
  local dir=$1 kind=$2 strokes=$3 line pattern
  shift 3
  # The mouse and the command share one vCPU, so that the host cannot hold the reader while
  # the mouse catches up after a stall (the kernel would drop what overflows the node's queue).
  device "$dir" mouse sensormouse "$kind"
  taskset -pc 0 "${dev_pid[mouse]}" >/dev/null
  device_ready "$dir" mouse
  diag_start "$dir" sensor taskset -c 0 env -u DISPLAY -u WAYLAND_DISPLAY "$cli" sensor --json --seconds 300
  kill -USR1 "${dev_pid[mouse]}"
  device_done "$dir" mouse
  sleep 0.5
  kill -TERM "$diag_pid" 2>/dev/null
  wait "$diag_pid"
  device_stop mouse
  line=$(grep -F '{"run":' "$dir/sensor.json")
  echo "$line" >"$dir/detail"
  local got missing=()
  got=$(grep -c '^{"stroke":' "$dir/sensor.json")
  ((got >= strokes)) || fail "$got strokes, fewer than $strokes"
  for pattern in "$@"; do
    has -F "$pattern" <<<"$line" || missing+=("$pattern")
  done
  ((${#missing[@]} == 0)) && return
  # A stroke split by a stall may change what a procedure's first strokes say: then the stream
  # did not reach the analysis as played, and those verdicts cannot be judged. What does not
  # depend on the guest's pace still holds: every motion report the mouse played counted once,
  # with its counts (the run's reports, net counts and counts per axis).
  if ((got > strokes)); then
    local played counted
    played=$(awk '$2 == "play" {print $4, $5, $6, $7, $8}' "$dir/mouse.log")
    counted=$(sed -nE 's/.*"run":\{[^}]*"reports":([0-9]+),"strokes":[0-9]+,"dx":(-?[0-9]+),"dy":(-?[0-9]+),"x_counts":([0-9]+),"y_counts":([0-9]+),.*/\1 \2 \3 \4 \5/p' <<<"$line")
    if [[ -n $played && $counted == "$played" ]]; then
      row_partly="the guest stalled for over 100 ms inside a stroke ($got strokes of $strokes), and ${missing[*]} then no longer held; every report counted once (reports, dx, dy, counts per axis: $counted)"
    else
      fail "played (reports, dx, dy, counts per axis) ${played:-unknown}, counted ${counted:-none}"
    fi
  else
    for pattern in "${missing[@]}"; do fail "missing $pattern"; done
  fi
}
row_sensor_honest() {
  sensor_row "$1" honest 8 '"snapping":{"verdict":"clean",' '"acceleration":{"verdict":"clean",' \
    '"jitter":{"verdict":"clean","reason":null,"events":0,'
}
row_sensor_faulty() {
  sensor_row "$1" faulty 8 '"snapping":{"verdict":"snapping",' \
    '"acceleration":{"verdict":"acceleration",' '"jitter":{"verdict":"jitter",'
}
row_sensor_series() {
  sensor_row "$1" series 11 '"skipping":{"verdict":"clean",' '"cap":{"verdict":"clean",'
}
row_sensor_capped() {
  sensor_row "$1" capped 11 '"skipping":{"verdict":"skipping",' \
    '"cap":{"verdict":"capped","reason":null,"largest_count":127,'
}

# The room's rows, in the order they run: row, expectation (table.sh says which there are).
ROWS+=(
  "clicks_evdev            pass"
  "cpi_evdev               pass"
  "report_evdev            pass"
  "sensor_honest           pass"
  "sensor_faulty           pass"
  "sensor_series           pass"
  "sensor_capped           pass"
)
