# shellcheck shell=sh
# The processes of the scripts that run peers in a network namespace
# (demo.sh, soak.sh): sourced, after "interface" is set.

# stop PID SECONDS: asks it to end, kills it after that many seconds, and
# reaps it. An empty PID is no process.
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || return 0
  n=0
  while kill -0 "$1" 2>/dev/null && [ "$n" -lt "$(($2 * 10))" ]; do sleep 0.1; n=$((n + 1)); done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# start_gmediarender NAME PORT UUID LOG WAV CONSOLE: a gmediarender on the
# namespace's interface that records what it plays to WAV, in the
# background; its pid in renderer_pid.
# shellcheck disable=SC2154,SC2034 # interface and renderer_pid are the sourcing script's
start_gmediarender() {
  gmediarender -I "$interface" -p "$2" -f "$1" -u "$3" --logfile "$4" \
    --gstout-audiopipe "audioconvert ! wavenc ! filesink location=$5 sync=true" \
    >"$6" 2>&1 &
  renderer_pid=$!
}
