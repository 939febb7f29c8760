#!/bin/sh
# Runs a test executable from a private directory of its own, so that files
# a program keeps beside itself (debugOutput.txt) belong to that one process
# while ctest runs many tests at once.
set -eu
executable=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
ln "$executable" "$dir/" 2>/dev/null || cp "$executable" "$dir/"
set +e
"$dir/$(basename "$executable")" "$@"
status=$?
exit $status
