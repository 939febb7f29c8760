#!/bin/sh
# Installs what is missing, builds Veltrane and runs it. Arguments go to the
# program. With --netns first, it runs inside a fresh network namespace
# (tests/netns/in-netns.sh), as every developer run must.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh default
# The program serves its working directory: it runs beside the placeholder
# "Halvern Stream.wav" that the build puts next to it.
root=$(pwd)
cd build/default
if [ "${1:-}" = "--netns" ]; then
  shift
  exec "$root/tests/netns/in-netns.sh" ./veltrane "$@"
fi
exec ./veltrane "$@"
