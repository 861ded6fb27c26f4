# Rows about access to the mice's nodes, sourced by tests/vm/scenarios (its helpers and Xvfb's
# DISPLAY are there).
#
# The window follows the mouse's own nodes: a uhid mouse whose nodes the window's user may not
# read makes the snapshot's access "denied" (reason nodes_unreadable) and the page shows the
# status text it has for that, with a tooltip saying what is lost; made readable, the status is
# "granted" again and the tooltip gone, without a restart. The window is the program's test twin
# (quorvane_probe, the product's page and engine), whose page reports what it shows every 250 ms.
access_user=65534
access_cli=$1  # the program as the scenarios were given it, in the build tree beside the probe
# The newest beat's JSON from the window's output.
access_beat() { grep '^beat ' "$1" | tail -n 1 | cut -d' ' -f2-; }
# access_shows OUT PERMISSION REASON STATUS...: the newest beat has that access, that reason
# (null or a name) and one of the status texts (either language).
access_shows() {
  local out=$1 permission=$2 reason=$3 beat
  shift 3
  beat=$(access_beat "$out")
  [[ $beat == *"\"permission\":\"$permission\""* ]] || return 1
  if [[ $reason == null ]]; then
    [[ $beat == *'"access_reason":null'* ]] || return 1
  else
    [[ $beat == *"\"access_reason\":\"$reason\""* ]] || return 1
  fi
  local status
  for status in "$@"; do [[ $beat == *"\"status\":\"$status\""* ]] && return 0; done
  return 1
}
row_access_window_denied() {
  local dir=$1 probe app_pid kind node nodes=() title
  probe=$(dirname "$access_cli")/tests/e2e/quorvane_probe
  if [[ ! -x $probe ]]; then
    row_skip="no quorvane_probe next to the program (build the e2e_tests target)"
    return
  fi
  cp "$probe" "$bin/" && chmod a+rx "$bin/quorvane_probe"
  chmod 777 "$dir"
  device "$dir" mouse mouse 125 900 "Quorvane access mouse"
  device_ready "$dir" mouse || return
  udevadm settle --timeout=60
  await 60 "the mouse's hidraw and event nodes" eval '(($(nodes_named "Quorvane access mouse" | wc -l) >= 2))' || return
  while read -r kind node; do nodes+=("$node"); done < <(nodes_named "Quorvane access mouse")
  # Only root may read them, as on a system without the package's rule; every other mouse of the
  # guest (its PS/2 mouse) is root's and the input group's already.
  chown root:root "${nodes[@]}"
  chmod 600 "${nodes[@]}"
  row_logs+=("$dir/app.log")
  setpriv --reuid=$access_user --regid=$access_user --clear-groups env -i HOME="$dir" \
    XDG_RUNTIME_DIR="$dir" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin \
    QVN_PROBE_GUARD='{"cases_done":true}' "$bin/quorvane_probe" >"$dir/app.log" 2>&1 &
  app_pid=$!
  if await_pid=$app_pid await 600 "the window's denied status with its text" \
      access_shows "$dir/app.log" denied nodes_unreadable '需要输入监控权限' 'INPUT MONITORING REQUIRED'; then
    title=$(access_beat "$dir/app.log" | sed -nE 's/.*"status_title":"([^"]*)".*/\1/p')
    [[ $title == *udev* ]] || fail "the status's tooltip does not say how to grant access: '$title'"
    holds_node "$app_pid" "${nodes[@]}" && fail "the window holds a node it may not read"
    chmod 644 "${nodes[@]}"
    await_pid=$app_pid await 120 "the window's granted status after the nodes became readable" \
      access_shows "$dir/app.log" granted null '等待移动' '接收中' 'WAITING FOR MOTION' 'RECEIVING'
    holds_node "$app_pid" "${nodes[@]}" || fail "the window did not open the nodes made readable"
    [[ $(access_beat "$dir/app.log") == *'"status_title":""'* ]] || fail "the tooltip stayed once access was granted"
  fi
  echo "nodes ${nodes[*]}: denied while only root could read them, granted once readable" >"$dir/detail"
  wl_stop "$app_pid"
  device_stop mouse
}
ROWS+=("access_window_denied    pass")
