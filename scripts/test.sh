#!/bin/sh
# Installs what is missing, builds and runs every test: the normal build,
# then the AddressSanitizer+UBSan and ThreadSanitizer builds. Network tests
# create their own namespaces, so this needs root.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset build"
  scripts/build.sh "$preset"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "== clang-tidy"
scripts/build.sh tidy
