# shellcheck shell=bash
# DPI ports: the DPI monitor on real hidraw ports of the three protocols (Nordic, TarnA,
# TarnC), with the kernel's arrival and removal events, and `ports`. The rows read the monitor's
# "[HID DPI]" lines on standard error, the snapshots' dpi fields and what each uhid port was sent.

# Wait until the last snapshot shows "DPI CONNECTED" (at most SECONDS).
wait_dpi() {  # wait_dpi FILE "DPI CONNECTED" SECONDS
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    [[ $(last_dpi "$1") == "$2" ]] && return 0
    sleep 0.05
  done
  return 1
}
# The first time a snapshot shows the DPI value $2 (after time $3, default 0).
first_dpi_time() { series "$1" | awk -v d="$2" -v a="${3:-0}" '$1 >= a && $4 == d {print $1; exit}'; }
# The log lines of the DPI monitor, without stamps.
dpi_lines() { sed -E 's/^[0-9.]+ //' "$1" | grep -F '[HID DPI]'; }
# The hidraw path a device's vendor port got, from the monitor's "opening target" line.
port_path() { dpi_lines "$1" | grep -F "pid=0x$2 " | grep -F 'opening target' | head -n 1 | sed -E 's/.* path=//'; }

# Checks that fail the row otherwise: the monitor wrote this exact line; FILE has exactly N
# lines matching PATTERN.
expect_line() {  # expect_line ERR_LOG EXACT_LINE: the monitor wrote this line
  dpi_lines "$1" | has -xF -- "$2" || fail "missing line: $2"
}
expect_count() {  # expect_count N FILE PATTERN WHAT
  local n
  n=$(grep -cE -- "$3" "$2")
  ((n == $1)) || fail "$4: $n, expected $1"
}

# The exact lines of a Tarn port's life: opening, descriptor, protocol, request.
tarn_open_lines() {  # tarn_open_lines ERR PID PATH PROTOCOL ID LENGTH
  local err=$1 pid=$2 path=$3 proto=$4 id=$5 len=$6
  expect_line "$err" "[HID DPI][TarnA/TarnC] opening target vid=0x1209 pid=0x$pid usage_page=0xff01 usage=0x0010 path=$path"
  expect_line "$err" "[HID DPI][TarnA/TarnC] found 1 output reports in descriptor: [0x$id(${len}B)]; path=$path"
  expect_line "$err" "[HID DPI][$proto] protocol detected from Report ID=0x$id, output length=$len bytes"
  expect_line "$err" "[HID DPI][$proto] target opened successfully; listening for IN reports on path=$path"
  expect_line "$err" "[HID DPI][$proto] requested current DPI table ($len bytes written, report_id=0x$id)"
}

# The request as the device received it: report ID, the protocol's bytes, zeros to LENGTH.
request_hex() {  # request_hex LENGTH BYTES...
  local len=$1
  shift
  local bytes=("$@")
  while ((${#bytes[@]} < len)); do bytes+=(00); done
  echo "${bytes[*]}"
}

# A Tarn port arriving while the monitor runs: table, then level; the request written once with
# the exact bytes; the DPI of the level report published; removal clears it.
tarn_arrival() {  # tarn_arrival DIR tarna|tarnc
  local dir=$1 kind=$2 proto pid id len request path
  if [[ $kind == tarna ]]; then
    proto=TarnA pid=0003 id=00 len=65 request=$(request_hex 65 00 55 0e a5 0b 30 01 01 01)
  else
    proto=TarnC pid=0004 id=f0 len=64 request=$(request_hex 64 f0 0e 01 00 2e)
  fi
  watch_start "$dir" $watch_seconds
  monitor_ready "$dir"
  device "$dir" port port "$kind"
  await_pid=$watch_pid await 120 "the port's answer to the DPI request" line_in "$dir/port.log" ' input ([0-9a-f]{2} )?(aa )?fa '
  wait_dpi "$dir/out.log" "6400 true" 5
  local level_at
  level_at=$(first_time "$dir/port.log" ' input ([0-9a-f]{2} )?(aa )?fa ')
  device_stop port
  wait_dpi "$dir/out.log" "null false" 10
  watch_stop
  path=$(port_path "$dir/err.log" "$pid")
  [[ -n $path ]] || { fail "port never opened"; return; }
  tarn_open_lines "$dir/err.log" "$pid" "$path" "$proto" "$id" "$len"
  expect_count 1 "$dir/port.log" " output 1 $request\$" "exact requests received"
  expect_count 1 "$dir/port.log" ' output ' "output reports received"
  dpi_lines "$dir/err.log" | has -E "^\[HID DPI\]\[$proto\] IN  64 bytes: .* \| DPI table=\[400, 800, 1600, 3200, 6400, 12800\], current index=2, DPI=1600\$" ||
    fail "no table line"
  dpi_lines "$dir/err.log" | has -E "^\[HID DPI\]\[$proto\] IN  64 bytes: .* \| index=4, rate=3, DPI=6400\$" ||
    fail "no level line"
  [[ -n $(first_dpi_time "$dir/out.log" 1600) ]] || fail "DPI 1600 (table) never shown"
  local shown
  shown=$(first_dpi_time "$dir/out.log" 6400 "$level_at")
  [[ -n $shown ]] || fail "DPI 6400 (level) never shown"
  [[ -n $shown ]] && echo "dpi_latency $(awk -v a="$level_at" -v b="$shown" 'BEGIN {printf "%.1f", b - a}')" >>"$dir/measures"
  [[ $(last_dpi "$dir/out.log") == "null false" ]] || fail "removal left: $(last_dpi "$dir/out.log")"
}
row_tarna_arrival() { tarn_arrival "$1" tarna; }
row_tarnc_arrival() { tarn_arrival "$1" tarnc; }

# A Nordic port arriving while the monitor runs: announced and opened, sent nothing (it reports
# its DPI on its own), the DPI of its report published; removal clears it.
row_nordic_arrival() {
  local dir=$1 path
  watch_start "$dir" $watch_seconds
  monitor_ready "$dir"
  device "$dir" port port nordic
  await_pid=$watch_pid await 120 "the port's DPI report (sent once it is opened)" line_in "$dir/port.log" ' input 06 '
  wait_dpi "$dir/out.log" "1600 true" 5
  local level_at
  level_at=$(first_time "$dir/port.log" ' input 06 ')
  device_stop port
  wait_dpi "$dir/out.log" "null false" 10
  watch_stop
  path=$(port_path "$dir/err.log" 0002)
  [[ -n $path ]] || { fail "port never opened"; return; }
  expect_line "$dir/err.log" "[HID DPI] monitor started; Nordic=0xff00/0x0002, TarnA/TarnC=0xff01/0x0010"
  expect_line "$dir/err.log" "[HID DPI] hotplug arrived: vid=Some(4617) pid=Some(2) usage_page=Some(65280) usage=Some(2) path=$path"
  expect_line "$dir/err.log" "[HID DPI][Nordic] opening target vid=0x1209 pid=0x0002 usage_page=0xff00 usage=0x0002 path=$path"
  expect_line "$dir/err.log" "[HID DPI][Nordic] target opened successfully; listening for IN reports on path=$path"
  expect_line "$dir/err.log" "[HID DPI][Nordic] IN   8 bytes: 06 00 00 40 06 00 00 00 | DPI=1600"
  expect_count 0 "$dir/port.log" ' output ' "output reports received"
  local shown
  shown=$(first_dpi_time "$dir/out.log" 1600 "$level_at")
  [[ -n $shown ]] || fail "DPI 1600 never shown"
  [[ -n $shown ]] && echo "dpi_latency $(awk -v a="$level_at" -v b="$shown" 'BEGIN {printf "%.1f", b - a}')" >>"$dir/measures"
  [[ $(last_dpi "$dir/out.log") == "null false" ]] || fail "removal left: $(last_dpi "$dir/out.log")"
}

# Two ports at once; one leaves: the DPI is cleared, the other port stays connected and its
# next report is shown.
row_two_ports() {
  local dir=$1
  watch_start "$dir" $watch_seconds
  monitor_ready "$dir"
  device "$dir" nordic port nordic
  device "$dir" tarnc port tarnc --level 6
  await_pid=$watch_pid await 120 "the TarnC port's answer" line_in "$dir/tarnc.log" ' input f0 fa '
  await_pid=$watch_pid await 120 "the Nordic port's report" line_in "$dir/nordic.log" ' input 06 '
  sleep 0.5
  device_stop tarnc
  wait_for "$dir/err.log" '\[TarnC\] (read failed|target port disappeared)' 60
  sleep 3  # the Nordic port repeats its report every 2 s
  device_stop nordic
  wait_dpi "$dir/out.log" "null false" 10
  watch_stop
  dpi_lines "$dir/err.log" | has -F '[HID DPI][Nordic] target opened successfully' || fail "Nordic not opened"
  dpi_lines "$dir/err.log" | has -F '[HID DPI][TarnC] target opened successfully' || fail "TarnC not opened"
  series "$dir/out.log" | has ' 12800 true$' || fail "TarnC level DPI never shown"
  series "$dir/out.log" | has ' 1600 true$' || fail "Nordic DPI never shown"
  # After the TarnC port left: a cleared DPI while still connected, then Nordic's 1600 again.
  local tarnc_gone
  tarnc_gone=$(first_time "$dir/err.log" '\[TarnC\] (read failed|target port disappeared)')
  [[ -n $tarnc_gone ]] || { fail "TarnC removal not seen"; return; }
  local after
  after=$(series "$dir/out.log" | awk -v t="$tarnc_gone" '$1 > t {print $4, $5}' | uniq | tr '\n' ,)
  [[ $after == *"null true,"* ]] || fail "no cleared DPI while still connected after the TarnC port left: $after"
  [[ $after == *"null true,1600 true,"* ]] || fail "the Nordic port's DPI not shown after the TarnC port left: $after"
  [[ $(last_dpi "$dir/out.log") == "null false" ]] || fail "removal left: $(last_dpi "$dir/out.log")"
}

# Removed and created again at once: the kernel gives the same hidraw node, and the monitor
# must open, ask and show the new device's DPI.
row_replug_same_node() {
  local dir=$1 first second
  watch_start "$dir" $watch_seconds
  monitor_ready "$dir"
  device "$dir" first port tarnc --level 4
  await_pid=$watch_pid await 120 "the first device's answer" line_in "$dir/first.log" ' input f0 fa '
  device_stop first
  device "$dir" second port tarnc --level 6
  await_pid=$watch_pid await 120 "the second device's answer" line_in "$dir/second.log" ' input f0 fa '
  wait_dpi "$dir/out.log" "12800 true" 5
  device_stop second
  watch_stop
  first=$(dpi_lines "$dir/err.log" | grep -F 'opening target' | sed -n '1s/.* path=//p')
  second=$(dpi_lines "$dir/err.log" | grep -F 'opening target' | sed -n '2s/.* path=//p')
  [[ -n $first && $first == "$second" ]] || fail "second device not opened at the same node ($first, $second)"
  expect_count 1 "$dir/second.log" ' output 1 f0 0e 01 00 2e ' "requests to the second device"
  series "$dir/out.log" | has ' 12800 true$' || fail "the second device's DPI never shown"
}

# A port that never answers: asked once, connected, no DPI, nothing else happens.
row_silent_port() {
  local dir=$1
  watch_start "$dir" $watch_seconds
  monitor_ready "$dir"
  device "$dir" port port tarna --silent
  await_pid=$watch_pid await 120 "the DPI request to the silent port" line_in "$dir/port.log" ' output '
  sleep 2
  series "$dir/out.log" | tail -n 1 | has ' null true$' || fail "while open: $(last_dpi "$dir/out.log")"
  device_stop port
  wait_dpi "$dir/out.log" "null false" 10
  watch_stop
  expect_count 1 "$dir/port.log" ' output ' "requests"
  dpi_lines "$dir/err.log" | has -E '\] IN +[0-9]+ bytes: ' && fail "an IN line from a silent port"
  [[ $(last_dpi "$dir/out.log") == "null false" ]] || fail "removal left: $(last_dpi "$dir/out.log")"
}

# A descriptor with the largest report count the kernel accepts (12288 fields): the request is
# the declared 3073 bytes, written once; the program's memory stays small; a port arriving
# next still works.
row_hostile_descriptor() {
  local dir=$1 hwm path
  watch_start "$dir" $watch_seconds
  monitor_ready "$dir"
  device "$dir" hostile hostile
  await_pid=$watch_pid await 120 "the request to the hostile port" line_in "$dir/err.log" 'requested current DPI table|failed to request'
  device "$dir" nordic port nordic
  await_pid=$watch_pid await 120 "the Nordic port's report (sent once it is opened)" line_in "$dir/nordic.log" ' input 06 '
  wait_dpi "$dir/out.log" "1600 true" 5
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$watch_pid/status" 2>/dev/null)
  device_stop nordic
  device_stop hostile
  watch_stop
  path=$(port_path "$dir/err.log" 0005)
  expect_line "$dir/err.log" "[HID DPI][TarnA/TarnC] found 1 output reports in descriptor: [0xf0(3073B)]; path=$path"
  expect_line "$dir/err.log" "[HID DPI][TarnC] requested current DPI table (3073 bytes written, report_id=0xf0)"
  expect_count 1 "$dir/hostile.log" ' output 1 f0 0e 01 00 2e ' "requests received"
  awk '$2 == "output" {n = NF - 3} END {exit !(n == 3073)}' "$dir/hostile.log" ||
    fail "the request was not 3073 bytes"
  series "$dir/out.log" | has ' 1600 true$' || fail "the next port's DPI never shown"
  [[ -n $hwm ]] && ((hwm < 65536)) || fail "peak memory ${hwm:-unknown} kB"
}

# `ports` lists every collection and marks the DPI ports; `ports --open` detects each port's
# protocol and writes nothing to the devices.
row_ports_lists_targets() {
  local dir=$1 kind pid page usage family proto path
  declare -A node
  device "$dir" nordic port nordic
  device "$dir" tarna port tarna
  device "$dir" tarnc port tarnc
  for kind in nordic tarna tarnc; do device_ready "$dir" "$kind"; done
  udevadm settle --timeout=20
  "$cli" ports --open >"$dir/ports.log" 2>"$dir/ports.err" || fail "ports --open failed: $(tail -n 1 "$dir/ports.err")"
  for pid in 0002 0003 0004; do node[$pid]=$(hidraw_of "$pid"); done
  for kind in nordic tarna tarnc; do device_stop "$kind"; done
  for kind in "0002 0xff00 0x0002 Nordic Nordic" "0003 0xff01 0x0010 TarnA/TarnC TarnA" \
              "0004 0xff01 0x0010 TarnA/TarnC TarnC"; do
    read -r pid page usage family proto <<<"$kind"
    path=${node[$pid]}
    [[ -n $path ]] || { fail "no hidraw node for pid $pid"; continue; }
    has -xF "vid=0x1209 pid=0x$pid usage_page=$page usage=$usage path=$path target=$family" "$dir/ports.log" ||
      fail "no target line for $path"
    has -xF "protocol $proto: $path" "$dir/ports.log" || fail "no protocol line for $path"
  done
  expect_count 0 "$dir/tarna.log" ' output ' "writes to the TarnA port"
  expect_count 0 "$dir/tarnc.log" ' output ' "writes to the TarnC port"
}

# The room's rows, in the order they run: row, expectation (table.sh says which there are).
ROWS+=(
  "nordic_arrival          pass"
  "tarna_arrival           pass"
  "tarnc_arrival           pass"
  "two_ports               pass"
  "replug_same_node        pass"
  "silent_port             pass"
  "hostile_descriptor      pass"
  "ports_lists_targets     pass"
)
BENCH_ROWS+=(nordic_arrival tarna_arrival tarnc_arrival)
