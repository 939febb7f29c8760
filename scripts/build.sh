#!/bin/sh
# Configures and builds one preset (program, default, asan, tsan or tidy).
set -eu
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
