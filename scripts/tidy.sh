#!/bin/sh
# clang-tidy (.clang-tidy) over every source file of the program, from the
# compile commands of the normal build (scripts/build.sh default first):
# nothing is compiled twice. Any finding fails.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
[ -f build/default/compile_commands.json ] || { echo "no build/default/compile_commands.json: build the default preset first" >&2; exit 1; }
exec run-clang-tidy-14 -p build/default -quiet -j "$(nproc)" \
  "^$root/(app|audio|capture|controller|debuglog|playback|server|stream|ui|upnp)/"
