#!/bin/sh
# Installs what is missing, builds Veltrane and runs it. Arguments go to the
# program. With --netns first, it runs inside a fresh network namespace
# (tests/netns/in-netns.sh), as every developer run must.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh default
if [ "${1:-}" = "--netns" ]; then
  shift
  exec tests/netns/in-netns.sh build/default/veltrane "$@"
fi
exec build/default/veltrane "$@"
