# shellcheck shell=bash
# The table and how it runs (sourced by tests/vm/scenarios before the rooms): each room adds its
# rows to ROWS and BENCH_ROWS; run_row runs one row and report writes its result line.

# The table: "ROW EXPECTATION", in the order a whole run takes them. The expectation is "pass",
# or "mend": a row that needs the Linux bridge to count a new mouse within 250 ms of its node
# appearing (listening for arrivals before the first scan), which it does; such rows are held
# to passing like the others. QVN_VM_COUNTER_MENDED=0 reports them as expected failures, for
# checking an older build.
ROWS=()
QVN_VM_COUNTER_MENDED=${QVN_VM_COUNTER_MENDED:-1}
# What the benchmark runs (longer mouse runs would only slow it).
BENCH_ROWS=()

# Xvfb for the whole run: capture starts only where an X server exists.
x_start() {
  Xvfb :7 -nolisten tcp -noreset >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:7
  local i
  for ((i = 0; i < 1200; i++)); do
    [[ -S /tmp/.X11-unix/X7 ]] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

failed=0
report() {  # report ROW EXPECTATION: from row_failures
  local row=$1 expect=$2 word detail
  detail=$(IFS='; '; echo "${row_failures[*]}")
  [[ -s $out/$row/detail ]] && detail="${detail:+$detail; }$(cat "$out/$row/detail")"
  if [[ -n $row_skip && ${#row_failures[@]} == 0 ]]; then
    word=skip
    detail="${row_skip}${detail:+; $detail}"
  elif ((${#row_failures[@]} == 0)); then
    word=ok
    [[ $expect == mend && $QVN_VM_COUNTER_MENDED == 0 ]] && word=xpass
    # Every check that does not depend on the guest's pace passed; the rest could not be made.
    [[ -n $row_partly ]] && row="$row partly proven: $row_partly"
  elif [[ $expect == mend && $QVN_VM_COUNTER_MENDED == 0 ]]; then
    word=xfail
  else
    word="not ok"
    failed=1
  fi
  echo "$word $row${detail:+ - $detail}" | tee -a "$out/results"
}

# Rows write their logs to the guest's own memory (writes to the out share cost a round trip
# to the host each) and copy them out when done. With a repeat count (only --repeat N ROW...)
# each row runs N times in turn, its runs named ROW-runK (their logs in ROW-runK/), and a
# closing "# ROW: ..." line counts how they ended.
work=/tmp/work
repeat=1
run_row() {  # run_row ROW EXPECTATION
  local run name
  for ((run = 1; run <= repeat; run++)); do
    name=$1
    ((repeat > 1)) && name=$1-run$run
    row_failures=() row_skip= row_partly= row_logs=() await_pid=
    mkdir -p "$work/$name"
    "row_$1" "$work/$name"
    cp -r "$work/$name" "$out/"
    report "$name" "$2"
  done
}
# The count of each repeated row's outcomes, from the results.
repeat_summary() {
  ((repeat > 1)) || return 0
  awk -v n="$repeat" '
    { word = ($1 == "not") ? "not ok" : $1; row = ($1 == "not") ? $3 : $2
      if (row !~ /-run[0-9]+$/) next
      sub(/-run[0-9]+$/, "", row)
      if (!(row in seen)) { seen[row] = 1; order[++k] = row }
      count[row, word]++ }
    END {
      for (i = 1; i <= k; i++) {
        r = order[i]
        printf "# %s: %d runs: %d ok, %d not ok, %d skip\n", r, n, count[r, "ok"] + count[r, "xpass"] + count[r, "xfail"], count[r, "not ok"], count[r, "skip"]
      }
    }' "$out/results" | tee -a "$out/results"
}

# The rows a whole run takes, one name a line, in its order: the table, the finder rows (one
# per recorded descriptor of data/finder.table), the X group.
list_rows() {
  local entry name rest
  for entry in "${ROWS[@]}"; do
    read -r name rest <<<"$entry"
    echo "$name"
  done
  while read -r name rest; do
    [[ -z $name || $name == \#* ]] && continue
    echo "finder_$name"
  done <"$here/data/finder.table"
  for entry in "${X_ROWS[@]}"; do
    read -r name rest <<<"$entry"
    echo "$name"
  done
}

# Whether the table holds together (for `scenarios list`): every row of ROWS, X_ROWS and
# BENCH_ROWS has its row_NAME function, no name is listed twice, every expectation is known.
# Prints each fault on standard error; fails if there is one.
check_table() {
  local entry name expect rest status=0
  declare -A seen=()
  for entry in "${ROWS[@]}" "${X_ROWS[@]}"; do
    read -r name expect rest <<<"$entry"
    [[ -z ${seen[$name]:-} ]] || { echo "scenarios: row $name is listed twice" >&2; status=1; }
    seen[$name]=1
    [[ $expect == pass || $expect == mend ]] ||
      { echo "scenarios: row $name expects \"$expect\" (pass or mend)" >&2; status=1; }
  done
  for name in "${!seen[@]}" "${BENCH_ROWS[@]}"; do
    declare -F "row_$name" >/dev/null || { echo "scenarios: row $name has no function row_$name" >&2; status=1; }
  done
  return "$status"
}

# The benchmark's figures, from the rows' measures. The DPI latency is the median over the
# three protocols' rows.
bench_figures() {
  cat "$work"/*/measures 2>/dev/null | sort -k1,1 -k2,2g | awk '
    $1 == "rate_error_1000" { r1 = $2 } $1 == "rate_error_8000" { r8 = $2 } $1 == "achieved_8000" { a8 = $2 }
    $1 == "uncounted_1000" { u1 = $2 } $1 == "uncounted_8000" { u8 = $2 }
    $1 == "dpi_latency" { d[++n] = $2 }
    $1 == "evdev_lost" { el = $2 } $1 == "evdev_achieved" { ea = $2 }
    $1 == "arrival" { if ($2 == "none") worst = "none"; else if (worst != "none" && $2 > worst) worst = $2 }
    END {
      if (r1 != "") print "figure vm_rate_error_1000_pct", r1, "%"
      if (r8 != "") print "figure vm_rate_error_8000_pct", r8, "%"
      if (a8 != "") print "figure vm_rate_8000_achieved_hz", a8, "Hz"
      if (u1 != "") print "figure vm_rate_uncounted_1000_pct", u1, "%"
      if (u8 != "") print "figure vm_rate_uncounted_8000_pct", u8, "%"
      if (n) print "figure vm_dpi_latency_ms", (n % 2) ? d[(n + 1) / 2] : (d[n / 2] + d[n / 2 + 1]) / 2, "ms"
      if (worst != "") print "figure vm_mouse_arrival_ms", worst, "ms"
      if (el != "") print "figure vm_evdev_events_lost", el, "events"
      if (ea != "") print "figure vm_evdev_8000_achieved_hz", ea, "Hz"
    }'
}
