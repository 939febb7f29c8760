#!/bin/sh
# Installs what is missing, builds Veltrane and runs it. Arguments go to the
# program. With --netns first, it runs inside a fresh network namespace
# (tests/netns/in-netns.sh), as every developer run must.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh default
# The program serves its own data directory (share/veltrane beside it in
# the build tree), wherever it is started.
root=$(pwd)
cd build/default
if [ "${1:-}" = "--netns" ]; then
  shift
  exec "$root/tests/netns/in-netns.sh" ./veltrane "$@"
fi
exec ./veltrane "$@"
