# Shared by the end-to-end scripts (source it): a scratch folder, processes that are always
# ended, and an Xvfb of our own on a display number it picks itself.
#
#   e2e_begin PREFIX       $work becomes a fresh folder /tmp/PREFIX.XXXXXX; on exit every pid in
#                          $pids is ended, newest first, and $work is removed
#   wait_for SECONDS CMD.. waits up to SECONDS for CMD to succeed, trying every 0.1 s
#   start_xvfb GEOMETRY    starts Xvfb (e.g. 1280x800x24) logging to $work/xvfb.log, adds it to
#                          $pids and exports its DISPLAY; returns 1 if it does not come up in 10 s

e2e_begin() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}

start_xvfb() {
  local dfd number
  exec {dfd}<> <(:)
  Xvfb -displayfd "$dfd" -screen 0 "$1" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 10 -u "$dfd" number || return 1
  exec {dfd}<&-
  export DISPLAY=:$number
  unset WAYLAND_DISPLAY
}

wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}
