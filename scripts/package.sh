#!/bin/sh
# Builds the Debian package of the program (build/package/veltrane_*.deb):
# the program preset, installed under /usr. VELTRANE_JOBS bounds the
# build's parallel jobs (unset: the build tool's own choice).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
command -v dpkg-shlibdeps >/dev/null || { echo "needs dpkg-dev (dpkg-shlibdeps)" >&2; exit 1; }
cmake --preset program -B build/package -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build/package ${VELTRANE_JOBS:+-j "$VELTRANE_JOBS"}
(cd build/package && cpack -G DEB >/dev/null)
ls build/package/veltrane_*.deb
