#!/bin/sh
# Builds the Debian package of the program, installed under /usr:
# scripts/package.sh [build-dir]. Without a build directory, the program
# preset in build/package; with one (a configured tree of the normal build),
# that tree, brought up to date. The package lands in the build directory as
# veltrane_<version>_<arch>.deb. VELTRANE_JOBS bounds the build's parallel
# jobs (unset: the build tool's own choice).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
command -v dpkg-shlibdeps >/dev/null || { echo "needs dpkg-dev (dpkg-shlibdeps)" >&2; exit 1; }
tree=${1:-build/package}
if [ $# -eq 0 ]; then
  cmake --preset program -B "$tree" >/dev/null
elif [ ! -f "$tree/CPackConfig.cmake" ]; then
  echo "$tree is not a configured build tree" >&2; exit 1
fi
cmake --build "$tree" ${VELTRANE_JOBS:+-j "$VELTRANE_JOBS"}
(cd "$tree" && cpack -G DEB >/dev/null)
ls "$tree"/veltrane_*.deb
