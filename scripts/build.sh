#!/bin/sh
# Configures and builds one preset (program, default, bench, asan, tsan or fuzz).
set -eu
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
