#!/bin/sh
# Installs what the program needs, builds Veltrane and its tools (no tests)
# and runs it. Arguments go to the program. With --netns first, it runs
# inside a fresh network namespace (tests/netns/in-netns.sh, needs root), as
# every developer run must.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh program
program=$(pwd)/build/program/veltrane
if [ "${1:-}" = "--netns" ]; then
  shift
  exec tests/netns/in-netns.sh "$program" "$@"
fi
exec "$program" "$@"
