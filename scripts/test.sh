#!/bin/sh
# Installs what is missing, builds and runs every test: the normal build,
# then the AddressSanitizer+UBSan and ThreadSanitizer builds, then clang-tidy
# over every file of the program, then a few seconds of each fuzz target.
# Each stage's heading says how long the run has taken so far. Network tests
# create their own namespaces, so this needs root.
#
# The renderer flows run alone and mostly wait on real time: the sanitizer
# and fuzz builds, clang-tidy and the fuzz smoke run meanwhile at idle
# priority (they take only the time the tests leave), each into
# build/<task>.log, and each later stage waits for what it needs.
set -eu
cd "$(dirname "$0")/.."

idle_tasks="asan tsan fuzz tidy fuzz-smoke"
idle_task() {
  case $1 in
    tidy) scripts/tidy.sh ;;
    # The fuzz targets still build and survive a few seconds each from their seeds.
    fuzz-smoke) scripts/fuzz.sh 5 ;;
    *) scripts/build.sh "$1" ;;
  esac
}
if [ "${1:-}" = "--idle-tasks" ]; then
  for task in $idle_tasks; do
    if idle_task "$task" >"build/$task.log" 2>&1; then
      echo ok >"build/$task.built"
    else
      echo failed >"build/$task.built"
    fi
  done
  exit 0
fi

scripts/deps.sh --tests
jobs=$(nproc)
started=$(date +%s)
stage() { echo "== $1 ($(( $(date +%s) - started )) s in)"; }

# A task of the idle chain, done: its whole log shown with a second
# argument, its log's end when it failed.
wait_for() {
  # Bounded: no task takes longer than the run's limit.
  for _ in $(seq 5400); do
    [ -f "build/$1.built" ] && break
    sleep 1
  done
  if [ -n "${2:-}" ]; then cat "build/$1.log" 2>/dev/null; fi
  if [ "$(cat "build/$1.built" 2>/dev/null)" != ok ]; then
    echo "$1 failed or did not end (build/$1.log):"
    tail -n 40 "build/$1.log" 2>/dev/null
    exit 1
  fi
}

run_tests() {
  preset=$1
  # Real peers and real-time audio on a small, busy machine: a test that
  # fails gets one more run before it counts; a fault fails both.
  log="build/$preset/ctest-console.log"
  failed=0
  ctest --preset "$preset" -j "$jobs" --repeat until-pass:2 --output-log "$log" || failed=$?
  # ctest prints a result line for every run of a test: those with more than
  # one whose last one passed needed their second run. Said, so that
  # flakiness is seen.
  retried=$(awk '/^ *([0-9]+\/[0-9]+ +)?Test +#[0-9]+: / {
      line = $0
      sub(/^ *([0-9]+\/[0-9]+ +)?Test +#/, "", line)
      number = line; sub(/:.*$/, "", number)
      name = line; sub(/^[0-9]+: /, "", name); sub(/ \.+.*$/, "", name)
      runs[number]++; names[number] = name; passed[number] = / Passed +[0-9.]+ sec$/
    }
    END { for (n in runs) if (runs[n] > 1 && passed[n]) print "   " names[n] }' "$log" | sort)
  if [ -n "$retried" ]; then
    echo "== $preset tests that passed only on their second run:"
    echo "$retried"
  fi
  [ "$failed" -eq 0 ] || exit "$failed"
}

stage "default build"
scripts/build.sh default
mkdir -p build
for task in $idle_tasks; do rm -f "build/$task.built"; done
# Its own session, so that the whole chain stops with this script.
setsid chrt --idle 0 scripts/test.sh --idle-tasks &
idle_chain=$!
trap 'kill -- -"$idle_chain" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM HUP

stage "default tests (asan, tsan and fuzz builds, clang-tidy and the fuzz smoke at idle priority meanwhile)"
run_tests default
for preset in asan tsan; do
  stage "$preset build (waiting for it)"
  wait_for "$preset"
  stage "$preset tests"
  run_tests "$preset"
done
stage "clang-tidy (waiting for it)"
wait_for tidy all
stage "fuzz smoke (waiting for it)"
wait_for fuzz-smoke all
stage done
