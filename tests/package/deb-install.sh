#!/bin/sh
# The Debian package as a user gets it: built by scripts/package.sh,
# installed with dpkg, the installed /usr/bin/veltrane serving its live item
# and nothing else from a directory not its own (in a network namespace,
# the program test's own check), started by a user's systemd user manager
# and from its menu entry (user-start.sh), then purged without a trace;
# lintian on the package. Root only; 77 (skipped) otherwise, and when veltrane is on the
# machine already (someone's own: left alone). Whatever happens after the
# installation starts, the exit trap purges the package.
# Arguments: source dir, the build tree to package (the test's own, built
# already), version, window_net_tests, in-netns.sh, run-isolated.sh.
set -eu
source_dir=$1 tree=$2 version=$3 net_tests=$4 in_netns=$5 run_isolated=$6

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${db:Status-Status}' veltrane 2>/dev/null | grep -qv '^not-installed$'; then
  echo "skipped: veltrane is on this machine already (installed or its configuration kept); left alone"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-deb.XXXXXX")
ours=""
cleanup() {
  status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$ours" ] && ! dpkg --purge veltrane >"$work/purge.log" 2>&1; then
    echo "cleanup: dpkg --purge veltrane failed:"; cat "$work/purge.log"
    status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# dpkg refuses while another one holds its lock (another install on the
# machine): a bounded wait for it.
dpkg_waiting() {
  for attempt in $(seq 60); do
    if dpkg "$@" >"$work/dpkg.log" 2>&1; then
      return 0
    fi
    grep -q "lock" "$work/dpkg.log" || break
    sleep 2
  done
  cat "$work/dpkg.log"
  return 1
}

echo "== build"
"$source_dir/scripts/package.sh" "$tree" >"$work/package.log" 2>&1 || {
  tail -n 40 "$work/package.log"; exit 1; }
deb="$tree/veltrane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no $deb"; exit 1; }
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\.||; s|/$||' >"$work/contents"
# What the package's directories hold before it: after the purge they hold
# that again, nothing the program wrote there included.
snapshot() {
  sed 's|/[^/]*$||' "$work/contents" | sort -u | while read -r dir; do
    [ -d "$dir" ] && ls -A "$dir" | sed "s|^|$dir/|"
  done | sort
}
snapshot >"$work/before"

echo "== lintian"
# Two findings are left, each for its reason: no-changelog and
# no-copyright-file. The project states no licence to copy into
# /usr/share/doc/veltrane/copyright and has no release history for a
# changelog; writing either would be made up. Info tags (hardening flags,
# .comment sections) do not fail the package.
lintian --tag-display-limit 0 --fail-on error,warning \
  --suppress-tags no-changelog,no-copyright-file \
  "$deb" || { echo "lintian finds the package at fault"; exit 1; }

echo "== install"
ours=yes
dpkg_waiting -i "$deb"
[ -x /usr/bin/veltrane ] || { echo "no /usr/bin/veltrane"; exit 1; }
/usr/bin/veltrane --version

echo "== the installed program serves its live item and nothing else"
VELTRANE_PROGRAM_UNDER_TEST=/usr/bin/veltrane timeout 300 "$in_netns" "$run_isolated" "$net_tests" \
  --gtest_filter=ProgramTest.ListsOnlyItsLiveItemWhereverItStarts >"$work/serve.log" 2>&1 || {
  cat "$work/serve.log"; exit 1; }
grep -q '^\[  PASSED  \] 1 test' "$work/serve.log" || { cat "$work/serve.log"; exit 1; }

echo "== the installed program started by a user's systemd and from its menu entry"
timeout 900 sh "$source_dir/tests/package/user-start.sh" "$in_netns" >"$work/user-start.log" 2>&1 || {
  cat "$work/user-start.log"; exit 1; }
tail -n 1 "$work/user-start.log"

echo "== purge"
dpkg_waiting --purge veltrane
ours=""
if dpkg-query -W -f='${db:Status-Status}' veltrane 2>/dev/null | grep -qv '^not-installed$'; then
  echo "dpkg still knows veltrane after the purge"; exit 1
fi
left=0
while read -r path; do
  # Directories the system shares (/usr/bin) stay; only the package's own go.
  if [ -n "$path" ] && [ -e "$path" ] && { [ ! -d "$path" ] || [ "${path#/usr/share/veltrane}" != "$path" ]; }; then
    echo "left behind: $path"; left=1
  fi
done <"$work/contents"
snapshot >"$work/after"
if ! cmp -s "$work/before" "$work/after"; then
  echo "the package's directories hold what they did not before:"; diff "$work/before" "$work/after" || true
  left=1
fi
[ "$left" -eq 0 ] || exit 1
echo "installed, served and purged without a trace"
