#!/bin/sh
# Runs a test executable from a private directory of its own, which is also
# its working directory: files a program keeps beside itself
# (debugOutput.txt) and files a test writes by a relative name belong to that
# one process while ctest runs many tests at once, and go with it.
set -eu
executable=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
ln "$executable" "$dir/" 2>/dev/null || cp "$executable" "$dir/"
cd "$dir"
set +e
"$dir/$(basename "$executable")" "$@"
status=$?
exit $status
