#!/bin/sh
# Installs what is missing, builds and runs every test: the normal build,
# then the AddressSanitizer+UBSan and ThreadSanitizer builds, then clang-tidy
# over every file of the program, then a few seconds of each fuzz target.
# Each stage's heading says how long the run has taken so far. Network tests
# create their own namespaces, so this needs root.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
jobs=$(nproc)
started=$(date +%s)
stage() { echo "== $1 ($(( $(date +%s) - started )) s in)"; }
for preset in default asan tsan; do
  stage "$preset build"
  scripts/build.sh "$preset"
  stage "$preset tests"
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
done
stage clang-tidy
scripts/tidy.sh
# The fuzz targets still build and survive a few seconds each from their seeds.
stage "fuzz smoke"
scripts/fuzz.sh 5
stage done
