# shellcheck shell=bash
# Counting and timing: the Linux bridge's report counting, read through `watch` (an X server must
# exist for capture to start; Xvfb here), and `rate` timing a mouse from its own node. Each
# figure the program shows is held against what the uhid mouse itself handed the kernel (its
# times file); a guest too slow for the rate asked still proves what does not depend on it.

# Shown rate against the rate the device achieved, over the steady phase of a mouse run: from
# 1.5 s after its first report (the first measurement needs 500 ms of flow) to 0.3 s before
# its last. Each measurement the program made is compared with what the device handed the
# kernel over exactly the same interval. The interval comes from the session's recording
# (`watch --record`: every snapshot's instant and report count), read by the snapshot's own
# rule: a measurement falls due at an active snapshot 500 ms after the last one and spans
# back to the oldest snapshot at most 200 ms before it. Its rate, rounded, must be the
# observed_rate that snapshot printed; a window that is not is counted as unmatched. The
# recording's clock starts at the program's start: its offset is where each snapshot line
# was stamped on arrival, at the earliest. The device's side is its times file, the instant
# each report was written to the kernel. Under an emulated, shared CPU the device sends in
# bursts, so only like windows compare.
# Prints "median_error_pct worst_error_pct achieved_hz median_shown_hz measurements steady_pct
# unmatched", steady_pct being the share of windows in which the device itself kept within
# 10 % of RATE.
rate_error() {  # rate_error RATE WATCH_OUT RECORD TIMES [FROM_MS TO_MS]
  local target=$1 a=${5:-} b=${6:-}
  { awk '{print "d", $1}' "$4"
    sed -nE 's/^\{"snapshot":\{"t_ns":([0-9]+),"reports":([0-9]+),.*/r \1 \2/p' "$3"
    sed -nE 's/^([0-9.]+) .*"observed_rate":([0-9]+),.*/o \1 \2/p' "$2"
  } | awk -v a="$a" -v b="$b" '
    $1 == "d" { d[++nd] = $2 + 0; next }
    $1 == "r" { rt[++nr] = $2 + 0; rc[nr] = $3 + 0; next }
    $1 == "o" { os[++no] = $2 * 1e6; shown[no] = $3 + 0; next }
    # Reports the device had handed over by the instant t (ns).
    function delivered(t,   lo, hi, mid) {
      lo = 0; hi = nd
      while (lo < hi) { mid = int((lo + hi + 1) / 2); if (d[mid] <= t) lo = mid; else hi = mid - 1 }
      return lo
    }
    END {
      if (nd == 0 || nr == 0 || nr != no) exit
      start = os[1] - rt[1]
      for (i = 2; i <= nr; i++) if (os[i] - rt[i] < start) start = os[i] - rt[i]
      from = (a != "") ? a * 1e6 : d[1] + 1.5e9
      to = (b != "") ? b * 1e6 : d[nd] - 0.3e9
      s0 = 1; have = 0; inc = ""
      for (i = 1; i <= nr; i++) {
        t = rt[i]; c = rc[i]
        if (have && c > last) inc = t
        if (have && c < last) { s0 = i; inc = "" }
        have = 1; last = c
        while (t - rt[s0] > 500e6) s0++
        if (inc == "" || t - inc > 180e6) { upd = t; continue }
        if (t - upd < 500e6) continue
        upd = t
        for (f = s0; t - rt[f] > 200e6; f++) {}
        span = t - rt[f]
        if (span < 50e6 || c <= rc[f]) continue
        if (t + start < from || t + start > to) continue
        if (shown[i] != int((c - rc[f]) * 1e9 / span + 0.5)) { unmatched++; continue }
        r = (delivered(t + start) - delivered(rt[f] + start)) * 1e9 / span
        if (r > 0) { e = (shown[i] - r) / r * 100; print (e < 0 ? -e : e), shown[i], r }
      }
      print "unmatched", unmatched + 0
    }' | sort -g | awk -v target="$target" '
    $1 == "unmatched" { unmatched = $2; next }
    { dev[++n] = $1; shown[n] = $2; sum += $3; if ($3 >= 0.9 * target && $3 <= 1.1 * target) steady++ }
    END {
      if (n == 0) { print "100 100 0 0 0 0", unmatched + 0; exit }
      m = (n % 2) ? dev[(n + 1) / 2] : (dev[n / 2] + dev[n / 2 + 1]) / 2
      printf "%.2f %.2f %.1f %s %d %.0f %d\n", m, dev[n], sum / n, shown[int((n + 1) / 2)], n, steady * 100 / n, unmatched }'
}

# Reports the device handed the kernel that the program never counted: the device's total
# against the recording's last count (the ones a node's buffer dropped while the reader was
# away, and those sent before the program opened the node).
uncounted() {  # uncounted RECORD TIMES
  local counted sent
  counted=$(recorded_count "$1")
  sent=$(wc -l <"$2")
  echo "$((sent - ${counted:-0})) $sent"
}

# From a mouse's node appearing (the kernel started the device) to the first snapshot that
# shows its reports counted (active).
arrival_ms() {  # arrival_ms WATCH_OUT MOUSE_LOG
  local start counted
  start=$(first_time "$2" ' start$')
  [[ -n $start ]] || { echo none; return; }
  counted=$(series "$1" | awk -v s="$start" '$1 >= s && $3 == "true" {print $1; exit}')
  [[ -n $counted ]] || { echo none; return; }
  awk -v a="$start" -v b="$counted" 'BEGIN {printf "%.0f\n", b - a}'
}

# mouse_rate DIR RATE SECONDS [PREFIX...]: a mouse at RATE while watch runs; measures.
mouse_rate() {
  local dir=$1 rate=$2 seconds=$3 lost sent
  shift 3
  mkdir -p "$dir"
  chmod 777 "$dir"  # the program may run as another user and records here
  watch_args=(--record "$dir/session.rec")
  watch_start "$dir" $watch_seconds "$@"
  watch_args=()
  watch_ready "$dir"
  device "$dir" mouse mouse "$rate" "$seconds" --times "$dir/mouse.times"
  wait "${dev_pid[mouse]}"
  sleep 0.3  # the last reports are counted
  watch_stop
  rate_error "$rate" "$dir/out.log" "$dir/session.rec" "$dir/mouse.times" >"$dir/rate"
  read -r median worst achieved shown samples steady unmatched <"$dir/rate"
  read -r lost sent < <(uncounted "$dir/session.rec" "$dir/mouse.times")
  echo "rate_error_$rate $median" >>"$dir/measures"
  echo "achieved_$rate $(awk '$2 == "sent" {print $5}' "$dir/mouse.log")" >>"$dir/measures"
  echo "uncounted_$rate $(awk -v l="$lost" -v s="$sent" 'BEGIN {printf "%.2f", s ? l * 100 / s : 100}')" >>"$dir/measures"
  echo "achieved $achieved Hz (mean of the windows), shown $shown Hz (median), error median $median % worst $worst % over $samples measurements, the mouse steady in $steady %, $lost of $sent reports never counted" >"$dir/detail"
  ((unmatched == 0)) || fail "$unmatched measurements whose window the recording does not explain"
}

# rate_row: `watch` (run through PREFIX) beside a mouse at RATE for SECONDS: every rate it shows
# is what its recording explains, and their median error against what the mouse achieved over
# the same intervals is at most LIMIT_PCT %.
# A guest starved of CPU (TCG on a busy machine) cannot send at the rate asked, and then its
# reader is starved as well: below 90 % of the rate overall, or steady (within 10 %) in fewer
# than 90 % of the windows, the rate's own rule (the median error) cannot be judged. The row
# then proves what does not depend on the rate, in a second run (paced_rate), and says
# "partly proven" with the rate the guest reached.
rate_row() {  # rate_row DIR RATE SECONDS LIMIT_PCT NODE_KIND [PREFIX...]
  local dir=$1 rate=$2 seconds=$3 limit=$4 kind=$5 overall
  shift 5
  mouse_rate "$dir" "$rate" "$seconds" "$@"
  overall=$(awk '$2 == "sent" {print $5}' "$dir/mouse.log")
  if awk -v a="$overall" -v r="$rate" -v s="$steady" 'BEGIN {exit !(a < 0.9 * r || s < 90)}'; then
    paced_rate "$dir/paced" "$rate" "$seconds" "$limit" "$kind" "$@"
    row_partly="the guest could not send steadily ($overall Hz of $rate Hz, steady in $steady % of the windows); $row_partly"
    return
  fi
  awk -v m="$median" -v l="$limit" 'BEGIN {exit !(m <= l)}' || fail "median error above $limit %"
}

# The node of the uhid mouse that a row reads: "hidraw" or "event".
mouse_node() {  # mouse_node hidraw|event
  if [[ $1 == hidraw ]]; then hidraw_of 0001; else event_node "Quorvane test mouse"; fi
}
has_mouse_node() { [[ -n $(mouse_node "$1") ]]; }  # has_mouse_node hidraw|event
# The highest report count of a recording.
recorded_count() {  # recorded_count RECORD
  sed -nE 's/^\{"snapshot":\{"t_ns":[0-9]+,"reports":([0-9]+),.*/\1/p' "$1" | sort -n | tail -n 1
}
# Whether a snapshot stamped at or after SINCE_MS shows no mouse active.
idle_since() { series "$1" | awk -v t="$2" '$1 >= t && $3 == "false" {found = 1} END {exit !found}'; }  # idle_since OUT SINCE_MS

# A paced mouse shares vCPU 0 with the program and yields to it (nice 19): with two vCPUs the
# host can hold the program's reader while the mouse runs on, and on one a mouse of equal
# weight can still run ahead of a reader that shares the CPU with the program's other
# threads; either way the node's queue (64 reports for hidraw) overflows and the kernel drops
# reports, which no program can count.
pace_beside() {  # pace_beside NAME: the device NAME on vCPU 0, behind the program
  taskset -pc 0 "${dev_pid[$1]}" >/dev/null
  renice -n 19 -p "${dev_pid[$1]}" >/dev/null
}

# The part of a rate row that holds at any rate the guest reaches: the mouse paced beside the
# program (pace_beside), sending only once the program holds its node. Then every report sent
# must be counted exactly once, every rate shown must be what the recording of the counted
# reports says, and the shown rates must agree with what the mouse achieved over the same
# intervals (median error at most LIMIT_PCT). Sets row_partly.
paced_rate() {  # paced_rate DIR RATE SECONDS LIMIT_PCT NODE_KIND [PREFIX...]
  local dir=$1 rate=$2 seconds=$3 limit=$4 kind=$5 node sent counted
  shift 5
  mkdir -p "$dir"
  chmod 777 "$dir"  # the program may run as another user and records here
  watch_args=(--record "$dir/session.rec")
  watch_start "$dir" $watch_seconds taskset -c 0 "$@"
  watch_args=()
  device "$dir" mouse mouse "$rate" "$seconds" --times "$dir/mouse.times" --on-go
  pace_beside mouse
  if watch_ready "$dir" && device_ready "$dir" mouse; then
    if await 60 "the mouse's $kind node" has_mouse_node "$kind" &&
       node=$(mouse_node "$kind") &&
       await_pid=$watch_pid await 120 "the program's opening the mouse's node $node" \
         holds_node "$watch_pid" "$node"; then
      kill -USR1 "${dev_pid[mouse]}"
      device_done "$dir" mouse ' sent '
      sent=$(awk '$2 == "sent" {print $3}' "$dir/mouse.log")
      # The recording is written as it fills; the snapshots say when the reader has taken in
      # the last report (activity ends 180 ms after the last counted one).
      await_pid=$watch_pid await 60 "a snapshot showing the mouse at rest after its last report" \
        idle_since "$dir/out.log" "$(awk '$2 == "sent" {print $1}' "$dir/mouse.log")"
      sleep 0.5  # a moment for any report counted twice
    fi
  fi
  watch_stop
  device_stop mouse
  [[ -n $sent ]] || return
  counted=$(recorded_count "$dir/session.rec")
  counted=${counted:-0}
  ((counted <= sent)) || fail "paced: $counted reports counted of $sent sent (some twice)"
  ((counted >= sent)) || fail "paced: $((sent - counted)) of $sent reports sent never counted"
  rate_error "$rate" "$dir/out.log" "$dir/session.rec" "$dir/mouse.times" >"$dir/rate"
  local median worst achieved shown samples steady unmatched
  read -r median worst achieved shown samples steady unmatched <"$dir/rate"
  ((samples > 0)) || fail "paced: no measurement to compare"
  ((unmatched == 0)) || fail "paced: $unmatched measurements whose window the recording does not explain"
  awk -v m="$median" -v l="$limit" 'BEGIN {exit !(m <= l)}' ||
    fail "paced: shown rates against the mouse's over the same intervals: median error $median %, above $limit %"
  row_partly="paced on one vCPU behind the program, all $counted of $sent reports counted once, $samples shown rates as the recording says and within $median % (median) of the mouse's over the same intervals, at $(awk '$2 == "sent" {print $5}' "$dir/mouse.log") Hz of $rate"
}
# At 1000 and 8000 Hz from the mouse's hidraw node.
row_rate_1000_hidraw() { rate_row "$1" 1000 8 5 hidraw; }
row_rate_8000_hidraw() { rate_row "$1" 8000 8 5 hidraw; }
# At 1000 Hz from the mouse's event node, as a user who may read it (the input group) but not
# its hidraw node: capture starts for that user.
row_rate_1000_evdev() {
  local gid
  gid=$(getent group input | cut -d: -f3)
  rate_row "$1" 1000 8 5 event setpriv --reuid=65534 --regid=65534 --groups="$gid"
  grep -q '"capture_permission":"granted"' "$1/out.log" || fail "capture did not start for the user"
}

# quorvane-cli rate times the mouse from its own node: the whole run's rate and nominal rate
# against what the driver sent over the same stretch, the run's last SECONDS (as its line
# says) before it exited. The mouse is there before the run starts; the driver alone sends
# faster than with a reader beside it, so its overall rate would not compare. The named rate
# must be RATE, and the timed one within 5 % of what was sent.
timing_row() {  # timing_row DIR RATE
  local dir=$1 rate=$2 sent line got nominal seconds ended status
  mkdir -p "$dir"
  device "$dir" mouse mouse "$rate" 8 --times "$dir/mouse.times"
  sleep 2
  "$cli" rate --json --seconds 4 >"$dir/rate.json" 2>"$dir/rate.err"
  status=$?
  ended=$(echo | "$uhid" stamp | awk '{print $1}')
  wait "${dev_pid[mouse]}"
  ((status == 0)) || { fail "rate exited with status $status: $(tail -n 1 "$dir/rate.err")"; return; }
  line=$(grep '"seconds":' "$dir/rate.json" | tail -n 1)
  [[ -n $line ]] || { fail "no whole-run line"; return; }
  got=$(sed -nE 's/.*"rate_hz":([0-9.]+).*/\1/p' <<<"$line")
  nominal=$(sed -nE 's/.*"nominal_hz":([0-9]+).*/\1/p' <<<"$line")
  seconds=$(sed -nE 's/.*"seconds":([0-9.]+).*/\1/p' <<<"$line")
  # A whole run of no length, or a negative one, is the program's fault, never the guest's.
  awk -v s="$seconds" 'BEGIN {exit !(s + 0 > 0)}' ||
    { fail "whole run of \"$(sed -nE 's/.*"seconds":([^,]*).*/\1/p' <<<"$line")\" s"; return; }
  sent=$(awk -v b="$ended" -v s="$seconds" '$1 > b * 1e6 - s * 1e9 && $1 <= b * 1e6 {n++} END {printf "%.1f", n / s}' "$dir/mouse.times")
  echo "timed $got Hz, nominal $nominal Hz, against $sent Hz sent over the same $seconds s ($(awk '$2 == "sent" {print $5}' "$dir/mouse.log") Hz over the mouse's whole run)" >"$dir/detail"
  if awk -v a="$sent" -v r="$rate" 'BEGIN {exit !(a < 0.9 * r)}'; then
    paced_timing "$dir/paced" "$rate"
    row_partly="the guest could not send steadily ($sent Hz of $rate Hz); $row_partly"
    return
  fi
  [[ $nominal == "$rate" ]] || fail "nominal $nominal Hz"
  awk -v g="$got" -v a="$sent" 'BEGIN {d = g - a; if (d < 0) d = -d; exit !(d <= 0.05 * a)}' ||
    fail "timed $got Hz against $sent Hz sent"
}
row_rate_timing_1000() { timing_row "$1" 1000; }
row_rate_timing_8000() { timing_row "$1" 8000; }

# A 500 Hz mouse moved slowly reports in bursts 2 ms apart with 4 to 38 ms between them, so
# its mean interval is near 6 ms: rate still names it 500 Hz, a standard rate. When the guest
# could not keep its bursts' 2 ms over the stretch that rate timed (its last SECONDS): fewer
# than half of the reports sent back to back (under 3 ms apart) within 25 % of 2 ms, when 2 ms
# is no longer the pace the mouse kept, the row proves the rest paced (paced_timing).
row_rate_timing_500_bursts() {
  local dir=$1 line nominal standard got seconds ended paced status
  mkdir -p "$dir"
  device "$dir" mouse mouse 500 8 --bursts --times "$dir/mouse.times"
  sleep 2
  "$cli" rate --json --seconds 4 >"$dir/rate.json" 2>"$dir/rate.err"
  status=$?
  ended=$(echo | "$uhid" stamp | awk '{print $1}')
  wait "${dev_pid[mouse]}"
  ((status == 0)) || { fail "rate exited with status $status: $(tail -n 1 "$dir/rate.err")"; return; }
  line=$(grep '"seconds":' "$dir/rate.json" | tail -n 1)
  [[ -n $line ]] || { fail "no whole-run line"; return; }
  got=$(sed -nE 's/.*"rate_hz":([0-9.]+).*/\1/p' <<<"$line")
  nominal=$(sed -nE 's/.*"nominal_hz":([0-9]+).*/\1/p' <<<"$line")
  standard=$(sed -nE 's/.*"nominal_standard":(true|false).*/\1/p' <<<"$line")
  seconds=$(sed -nE 's/.*"seconds":([0-9.]+).*/\1/p' <<<"$line")
  paced=$(awk -v b="$ended" -v s="$seconds" '$1 > b * 1e6 - s * 1e9 && $1 <= b * 1e6 {
               if (p) { d = ($1 - p) / 1e6; if (d < 3) { n++; if (d >= 1.5 && d <= 2.5) k++ } }
               p = $1 } END { printf "%.1f", n ? k * 100 / n : 0 }' "$dir/mouse.times")
  echo "timed $got Hz, nominal $nominal Hz (standard: $standard); $paced % of the mouse's back-to-back reports 2 ms ± 25 % apart" >"$dir/detail"
  if awk -v p="$paced" 'BEGIN {exit !(p < 50)}'; then
    paced_timing "$dir/paced" 500 --bursts
    row_partly="the guest could not keep the bursts' 2 ms; $row_partly"
    return
  fi
  [[ $nominal == 500 && $standard == true ]] || fail "named $nominal Hz (standard: $standard)"
}

# The pace a run of report times keeps, by the rule rate names a mouse's pace with: the
# interval that the most intervals (below 40 ms, a rest above) lie within a factor of √2 of.
# Prints "BEST_COUNT INTERVALS", then for a named interval NOMINAL_US (if given) "COUNT
# MEAN_US": how many lie within a factor of √2 of it, and their mean.
pace_of() {  # pace_of TIMES FROM_NS TO_NS [NOMINAL_US]
  # The intervals in µs; one under 100 µs came with the next and shares its span with it.
  awk -v a="$2" -v b="$3" '
    $1 >= a && $1 <= b {
      if (p != "") {
        d = ($1 - p) / 1e3
        if (short != "") { printf "%.3f\n%.3f\n", (short + d) / 2, (short + d) / 2; short = "" }
        else if (d < 100) short = d
        else if (d < 40000) print d
      }
      p = $1
    }' "$1" | sort -g | awk -v nom="${4:-0}" '
    { iv[++n] = $1 }
    END {
      r = sqrt(2); lo = 1; hi = 0; best = 0
      for (i = 1; i <= n; i++) {  # each interval as the candidate, swept in order
        while (lo <= n && iv[lo] <= iv[i] / r) lo++
        while (hi < n && iv[hi + 1] < iv[i] * r) hi++
        if (hi - lo + 1 > best) best = hi - lo + 1
      }
      print best, n
      k = 0; sum = 0
      for (i = 1; i <= n; i++) if (iv[i] > nom / r && iv[i] < nom * r) { k++; sum += iv[i] }
      printf "%d %.3f\n", k, k ? sum / k : 0
    }'
}

# The part of a timing row that holds at any pace the guest keeps: the mouse paced beside rate
# (pace_beside) sends for 4 s once rate holds its node, then stays silent until rate is ended.
# Every report sent must be counted once. The timed rate must be the mouse's own over its run
# (its reports while moving, 1 / mean interval) within 10 %, and the named rate a pace the
# mouse kept: within a factor of √2 of it lie at least 80 % as many of its intervals as around
# any other, and their mean is the named rate within 6 % (a standard rate is named within 5 %
# of the pace). The margins are for rate timing a hidraw report as it reads it: a reader held
# up shifts intervals, and some of the mouse's rests of just over 40 ms become intervals, or
# back. Sets row_partly.
paced_timing() {  # paced_timing DIR RATE [--bursts]
  local dir=$1 rate=$2 mode=${3:-} rate_pid sent line got nominal nominal_us reports first last
  mkdir -p "$dir"
  device "$dir" mouse mouse "$rate" 4 --times "$dir/mouse.times" --on-go $mode
  pace_beside mouse
  if ! device_ready "$dir" mouse || ! await 60 "the mouse's hidraw node" has_mouse_node hidraw ||
     ! await 60 "the mouse's event node" has_mouse_node event; then
    device_stop mouse
    return
  fi
  taskset -c 0 "$cli" rate --json --seconds 600 >"$dir/rate.json" 2>"$dir/rate.err" &
  rate_pid=$!
  row_logs+=("$dir/rate.err")
  if await_pid=$rate_pid await 120 "rate's opening the mouse's node" holds_node "$rate_pid" \
       "$(mouse_node hidraw)" "$(mouse_node event)"; then
    kill -USR1 "${dev_pid[mouse]}"
    device_done "$dir" mouse ' sent '
    sleep 1  # rate takes reports in every 50 ms
  fi
  kill -TERM "$rate_pid" 2>/dev/null
  wait "$rate_pid"
  device_stop mouse
  sent=$(awk '$2 == "sent" {print $3}' "$dir/mouse.log")
  [[ -n $sent ]] || return
  line=$(grep '"seconds":' "$dir/rate.json" | tail -n 1)
  [[ -n $line ]] || { fail "paced: no whole-run line"; return; }
  reports=$(sed -nE 's/.*"reports":([0-9]+).*/\1/p' <<<"$line")
  got=$(sed -nE 's/.*"rate_hz":([0-9.]+).*/\1/p' <<<"$line")
  nominal=$(sed -nE 's/.*"nominal_hz":([0-9]+).*/\1/p' <<<"$line")
  nominal_us=$(sed -nE 's/.*"nominal_us":([0-9.]+).*/\1/p' <<<"$line")
  ((reports == sent)) || fail "paced: $reports reports counted of $sent sent"
  first=$(head -n 1 "$dir/mouse.times")
  last=$(tail -n 1 "$dir/mouse.times")
  local own best n near mean
  own=$(awk -v a="$first" -v b="$last" '
    $1 >= a && $1 <= b { if (p != "") { d = $1 - p; if (d < 40e6) { s += d; k++ } } p = $1 }
    END { printf "%.1f", k ? k * 1e9 / s : 0 }' "$dir/mouse.times")
  awk -v g="$got" -v o="$own" 'BEGIN {d = g - o; if (d < 0) d = -d; exit !(o > 0 && d <= 0.1 * o)}' ||
    fail "paced: timed $got Hz against the mouse's own $own Hz"
  { read -r best n; read -r near mean; } < <(pace_of "$dir/mouse.times" "$first" "$last" "${nominal_us:-0}")
  awk -v k="$near" -v b="$best" -v m="$mean" -v h="$nominal" 'BEGIN {
      exit !(b > 0 && k >= 0.8 * b && m > 0 && (1e6 / m - h) <= 0.06 * h && (h - 1e6 / m) <= 0.06 * h) }' ||
    fail "paced: named $nominal Hz, yet $near of the mouse's intervals lie near it (mean $mean us), $best near its own pace"
  row_partly="paced on one vCPU behind the program, all $reports of $sent reports counted once, timed $got Hz against the mouse's own $own Hz, named $nominal Hz with $near of $n intervals near it, at $(awk '$2 == "sent" {print $5}' "$dir/mouse.log") Hz of $rate"
}

# arrival_row: a 1000 Hz mouse arriving DELAY seconds after `watch` starts (0: as it starts) is
# counted (the first active snapshot) within LIMIT_MS of its node appearing: within 2.5 s at
# all, and within 250 ms, whether it arrives later or as the program starts.
arrival_row() {  # arrival_row DIR DELAY LIMIT_MS
  local dir=$1 delay=$2 limit=$3 ms
  watch_start "$dir" $watch_seconds
  [[ $delay != 0 ]] && sleep "$delay"
  device "$dir" mouse mouse 1000 4
  wait "${dev_pid[mouse]}"
  watch_stop
  ms=$(arrival_ms "$dir/out.log" "$dir/mouse.log")
  echo "arrival $ms" >>"$dir/measures"
  [[ $ms != none ]] || { fail "never counted"; return; }
  ((ms <= limit)) || fail "counted ${ms} ms after its node appeared"
}
row_arrival_later_counted() { arrival_row "$1" 2.5 2500; }
row_arrival_later_250ms() { arrival_row "$1" 2.5 250; }
row_arrival_at_startup_250ms() { arrival_row "$1" 0 250; }

# A mouse that leaves ends nothing: the other mouse is still counted, alone, and the program
# goes on.
row_mouse_leaves() {
  local dir=$1
  watch_args=(--record "$dir/session.rec")
  watch_start "$dir" $watch_seconds
  watch_args=()
  watch_ready "$dir"
  device "$dir" stays mouse 500 9 stays --times "$dir/stays.times"
  sleep 2
  device "$dir" leaves mouse 500 1.5 leaves
  wait "${dev_pid[leaves]}"
  wait "${dev_pid[stays]}"
  watch_stop
  local left ended median steady
  left=$(awk '$2 == "sent" {print $1}' "$dir/leaves.log")
  ended=$(awk '$2 == "sent" {print $1}' "$dir/stays.log")
  # From a second after the second mouse left to the end: the first mouse's rate alone.
  rate_error 500 "$dir/out.log" "$dir/session.rec" "$dir/stays.times" "$(awk -v t="$left" 'BEGIN {print t + 1000}')" \
    "$(awk -v t="$ended" 'BEGIN {print t - 300}')" >"$dir/rate"
  local samples unmatched
  read -r median _ _ _ samples steady unmatched <"$dir/rate"
  echo "after the second mouse left: $(cat "$dir/rate") (error median, worst, achieved, shown, measurements, steady %, unmatched)" >"$dir/detail"
  ((unmatched == 0)) || fail "$unmatched measurements whose window the recording does not explain"
  if ((steady < 90)); then
    # How near the shown rate comes to the mouse's depends on its pace; that each shown rate
    # is what the recording of the reports counted says does not.
    ((samples > 0)) || fail "no measurement after the second mouse left"
    row_partly="the guest could not send steadily (steady in $steady % of the windows); the $samples rates shown after the second mouse left are what the recording says"
  else
    awk -v m="$median" 'BEGIN {exit !(m <= 10)}' || fail "the remaining mouse not counted alone"
  fi
  series "$dir/out.log" | awk -v a="$ended" '$1 > a' | has . || fail "watch stopped early"
}

# The mouse finder: each recorded device in turn sends its input reports; the counter must
# count exactly those with a Generic Desktop / Mouse collection.
finder_rows() {
  local dir=$work/finder name expect rest
  mkdir -p "$dir"
  watch_start "$dir" 600
  watch_ready "$dir"
  while read -r name expect rest; do
    [[ -z $name || $name == \#* ]] && continue
    row_failures=() row_skip= row_partly=
    local a b counted offset
    offset=$(stat -c %s "$dir/out.log")
    device "$dir" "$name" descriptor "$here/../data/hid-descriptors/$name.hex" 3
    wait "${dev_pid[$name]}"
    sleep 0.4  # activity ends 180 ms after the last counted report
    tail -c +$((offset + 1)) "$dir/out.log" >"$dir/$name.out"  # this device's snapshots only
    a=$(first_time "$dir/$name.log" ' start$')
    b=$(awk '$2 == "sent" {print $1}' "$dir/$name.log")
    counted=$(series "$dir/$name.out" | awk -v a="$a" -v b="$b" '$1 >= a && $1 <= b + 100 && $3 == "true"' | wc -l)
    if [[ $expect == mouse ]]; then
      ((counted > 0)) || fail "not counted as a mouse"
    else
      ((counted == 0)) || fail "counted as a mouse ($counted snapshots active)"
    fi
    report "finder_$name" pass
  done <"$here/data/finder.table"
  watch_stop
  cp -r "$dir" "$out/"
}

# The room's rows, in the order they run: row, expectation (table.sh says which there are). The
# finder rows (finder_rows) run after the whole table, in one `watch`.
ROWS+=(
  "rate_1000_hidraw        pass"
  "rate_8000_hidraw        pass"
  "rate_1000_evdev         pass"
  "rate_timing_1000        pass"
  "rate_timing_8000        pass"
  "rate_timing_500_bursts  pass"
  "arrival_later_counted   pass"
  "arrival_later_250ms     mend"
  "arrival_at_startup_250ms mend"
  "mouse_leaves            pass"
)
BENCH_ROWS+=(rate_1000_hidraw rate_8000_hidraw arrival_later_250ms arrival_at_startup_250ms)
