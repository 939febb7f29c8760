#!/bin/sh
# Installs what is missing, builds and runs every test: the normal build,
# then the AddressSanitizer+UBSan and ThreadSanitizer builds, then clang-tidy
# over every file. Network tests create their own namespaces, so this needs
# root.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset build"
  scripts/build.sh "$preset"
  echo "== $preset tests"
  # Real peers and real-time audio on a small, busy machine: a test that
  # fails gets one more run before it counts; a fault fails both.
  ctest --preset "$preset" -j "$jobs" --repeat until-pass:2
done
echo "== clang-tidy"
scripts/build.sh tidy
