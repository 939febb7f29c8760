#!/bin/sh
# Builds the program and pulse_latency_bench in release mode (preset bench,
# build/bench) and measures the running program against its baselines on a
# PulseAudio and then a PipeWire that it starts itself: sound start to first
# sound at a client, a fresh connection's first byte, a renderer's reaction,
# CPU, memory, threads and wake-ups. Prints one table. Everything runs inside
# a network namespace (tests/netns/in-netns.sh) and a PID namespace, so that
# whatever it started ends with it. Needs root and what
# `scripts/deps.sh --tests` installs. Options go to bench/live_bench.py
# (--trials N, --window SECONDS, --servers PulseAudio,PipeWire, --no-renderer).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
if [ "$(id -u)" != 0 ]; then
  echo "bench.sh: run it as root (it makes network namespaces)" >&2
  exit 1
fi
for tool in cmake ninja pulseaudio pipewire wireplumber pipewire-pulse dbus-daemon pactl paplay parec ffmpeg \
            gmediarender ss unshare /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "bench.sh: $tool is missing; run scripts/deps.sh --tests" >&2
    exit 1
  fi
done
started=$(date +%s)
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${VELTRANE_BENCH_JOBS:-3}" --target veltrane pulse_latency_bench >&2
echo "bench.sh: built in $(( $(date +%s) - started )) s; measuring (a few minutes)" >&2
status=0
timeout -k 10 1800 unshare --pid --fork --kill-child --mount-proc -- \
  "$root/tests/netns/in-netns.sh" /usr/bin/python3 "$root/bench/live_bench.py" \
  --program "$root/build/bench/veltrane" \
  --pulse-latency-bench "$root/build/bench/bench/pulse_latency_bench" "$@" || status=$?
echo "bench.sh: $(( $(date +%s) - started )) s in all" >&2
exit "$status"
