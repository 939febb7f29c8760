#!/bin/sh
# Photographs the main window as a user sees it: under a virtual X server with
# a tray host, veltrane-lookbook shows the window with three renderers (the
# last one connected), the tray icon and its balloon. Writes, under
# build/screenshots/:
#   window.png          what the window draws (no window-manager frame)
#   desktop-balloon.png the screen while the balloon shows
#   desktop.png         the screen after the balloon has gone
#   tray-menu.png       the screen with the tray icon's menu open
# Needs the packages xvfb, trayer, xdotool and imagemagick, and a build
# (argument: the build directory, default build/default). Runs inside a
# network namespace of its own: X needs no network.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)

if [ -z "${VELTRANE_SCREENSHOT_NETNS:-}" ]; then
  VELTRANE_SCREENSHOT_NETNS=1 exec unshare -n -- "$0" "$build"
fi

lookbook=$build/app/veltrane-lookbook
[ -x "$lookbook" ] || { echo "no $lookbook: build first" >&2; exit 1; }
for tool in Xvfb trayer xdotool import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (packages xvfb trayer xdotool imagemagick)" >&2; exit 1; }
done
out=$root/build/screenshots
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-screenshot.XXXXXX")

pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
number=57
while [ -e "/tmp/.X$number-lock" ] && [ "$number" -lt 99 ]; do number=$((number + 1)); done
export DISPLAY=":$number"
Xvfb "$DISPLAY" -screen 0 1100x700x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids="$! $pids"
tries=0
until xdotool getdisplaygeometry >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -lt 50 ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done

# Without a session bus Qt docks its icon in the X tray and draws the balloon itself.
unset DBUS_SESSION_BUS_ADDRESS
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  --tint 0x303846 --transparent true --alpha 0 >"$work/trayer.log" 2>&1 &
pids="$! $pids"
timeout 10 xdotool search --sync --class trayer >/dev/null

XDG_RUNTIME_DIR=$work "$lookbook" --grab "$out/window.png" >"$work/lookbook.log" 2>&1 &
lookbook_pid=$!
pids="$lookbook_pid $pids"
timeout 10 xdotool search --sync --name '^Veltrane$' >/dev/null

sleep 1
import -window root "$out/desktop-balloon.png"
sleep 2.5
import -window root "$out/desktop.png"

# Right-click the middle of the tray host's panel, where the only icon sits.
panel=$(xdotool search --onlyvisible --class trayer | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$panel")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 0.7
import -window root "$out/tray-menu.png"

kill -TERM "$lookbook_pid"
wait "$lookbook_pid" || true
cat "$work/lookbook.log"
echo "screenshots in $out"
