#!/bin/sh
# The installed program started the ways a user's session starts it: by its
# systemd user unit (`systemctl --user enable --now veltrane`), from its menu
# entry (`gio launch`, from the home directory, as a desktop does), by the
# enabled unit at the next login, and from the menu entry copied to
# ~/.config/autostart at a desktop login (systemd's autostart generator).
# A test user that exists only inside a private mount namespace gets a
# systemd user manager of its own, which starts the user's session bus and
# sound server from Debian's own user units; everything runs in fresh PID,
# mount and network namespaces whose end ends every process in them. Once
# with PulseAudio and once with PipeWire (the other one masked, as a user
# who picked it has it). Each start must take the user's sound server, make
# the card the default, serve its live item to a search and a Browse on the
# namespace's network; each stop must give the user's default sink back and
# leave no card loaded.
# Root only (77 otherwise); the package installed. Argument: in-netns.sh.
set -eu

if [ "${1:-}" != "--inside" ]; then
  in_netns=$1
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a user manager for a test user needs root"
    exit 77
  fi
  for installed in /usr/bin/veltrane /usr/lib/systemd/user/veltrane.service /usr/share/applications/veltrane.desktop; do
    [ -e "$installed" ] || { echo "not installed: $installed"; exit 1; }
  done
  for tool in /lib/systemd/systemd systemctl gio pactl gssdp-discover curl setpriv; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh --tests)"; exit 1; }
  done
  # A uid no account on the machine has: its files and processes are this
  # test's alone.
  uid=64100
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do
    uid=$((uid + 1))
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-user-start.XXXXXX")
  chmod 755 "$work"
  # A user manager needs a cgroup subtree it may write to, as logind gives
  # it one: one per hierarchy systemd uses, removed with the test.
  case $(stat -fc %T /sys/fs/cgroup) in
    cgroup2fs) hierarchies=/sys/fs/cgroup ;;
    *) hierarchies="/sys/fs/cgroup/unified /sys/fs/cgroup/systemd" ;;
  esac
  cgroups=""
  cleanup() {
    status=$?
    trap - EXIT INT TERM HUP
    for cgroup in $cgroups; do
      # The namespace's processes are gone; its manager's groups go first.
      for attempt in $(seq 20); do
        find "$cgroup" -depth -type d 2>/dev/null | while read -r dir; do rmdir "$dir" 2>/dev/null || true; done
        [ -d "$cgroup" ] || break
        sleep 0.5
      done
      [ -d "$cgroup" ] && { echo "cleanup: $cgroup is left"; status=1; }
    done
    rm -rf "$work"
    exit "$status"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP
  for hierarchy in $hierarchies; do
    [ -d "$hierarchy" ] || continue
    cgroup=$hierarchy/veltrane-user-start-$(basename "$work")
    mkdir "$cgroup"
    cgroups="$cgroups $cgroup"
    chown -R "$uid:$uid" "$cgroup"
  done
  [ -n "$cgroups" ] || { echo "no cgroup hierarchy for a user manager"; exit 1; }
  # --kill-child: a timeout that ends unshare ends the namespace's first
  # process, and with it every process in it.
  timeout 600 unshare --pid --fork --kill-child --mount --mount-proc -- \
    "$in_netns" sh "$0" --inside "$work" "$uid" "$cgroups"
  exit $?
fi

# Inside: the first process of fresh PID, mount and network namespaces.
work=$2 uid=$3 cgroups=$4
user=veltranetest
home=$work/home
runtime=/run/user/$uid

for cgroup in $cgroups; do
  echo $$ >"$cgroup/cgroup.procs"
done
# The test user, known to this mount namespace only.
cp /etc/passwd "$work/passwd"
cp /etc/group "$work/group"
echo "$user:x:$uid:$uid:Veltrane test user:$home:/bin/sh" >>"$work/passwd"
echo "$user:x:$uid:" >>"$work/group"
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group
# A user manager runs only where systemd is the system's manager, which it
# tells from this directory; WirePlumber watches logind's directories
# beside it. The runtime directory is the one logind would make.
mount -t tmpfs -o mode=755 tmpfs /run/systemd
mkdir /run/systemd/system /run/systemd/seats /run/systemd/sessions /run/systemd/users /run/systemd/machines
mount -t tmpfs -o mode=755 tmpfs /run/user
mkdir -m 700 "$runtime"
chown "$uid:$uid" "$runtime"
# From here each check counts its failure and the others go on: all of them
# are reported.
set +e

as_user() {
  env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/sh PATH=/usr/local/bin:/usr/bin:/bin \
    XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" \
    setpriv --reuid="$uid" --regid="$uid" --init-groups -- "$@"
}

# Polls a command every 0.2 s until it succeeds, for at most $1 seconds.
within() {
  seconds=$1
  shift
  tries=$((seconds * 5))
  while [ "$tries" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    tries=$((tries - 1))
    sleep 0.2
  done
  return 1
}

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Ended: no such process, or one that is only waiting to be reaped.
gone() {
  [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}
default_sink_is() {
  [ "$(as_user pactl get-default-sink 2>/dev/null)" = "$1" ]
}
card_loaded() {
  as_user pactl list short modules | grep -q 'sink_name=veltrane\( \|$\)' ||
    as_user pactl list short sinks | awk '{ print $2 }' | grep -qx veltrane
}
# Its start-up done: a unit that failed on the way (a degraded state) is the
# sound server's check's to find.
manager_started() {
  case $(as_user systemctl --user is-system-running 2>/dev/null) in
    running | degraded) return 0 ;;
  esac
  return 1
}
server_uuid() {
  sed -n 's/^MediaServerUDN=uuid:\(.*\)$/\1/p' "$home/.config/Halvern/Veltrane.conf" 2>/dev/null
}

# The media server found by an SSDP search on the namespace's network, its
# content directory browsed, and its live item's URL read: some of the
# stream, starting with a WAV header.
serves_live_item() {
  label=$1
  location=""
  for attempt in $(seq 8); do
    uuid=$(server_uuid)
    if [ -n "$uuid" ]; then
      location=$(timeout 10 gssdp-discover -i "$VELTRANE_TEST_INTERFACE" -n 2 \
          -t urn:schemas-upnp-org:device:MediaServer:1 2>/dev/null |
        grep -A3 "uuid:$uuid::urn:schemas-upnp-org:device:MediaServer:1" | sed -n 's/^ *Location: //p' | head -n 1)
      [ -n "$location" ] && break
    fi
    sleep 0.5
  done
  [ -n "$location" ] || { fail "$label: no media server answers a search"; return; }
  base=$(echo "$location" | sed 's|^\(http://[^/]*\)/.*|\1|')
  timeout 20 curl -s -S -H 'Content-Type: text/xml; charset="utf-8"' \
    -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' \
    --data-binary '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>' \
    "$base/$uuid/ContentDirectory/control" >"$work/browse.xml" || true
  grep -q '<TotalMatches>1</TotalMatches>' "$work/browse.xml" ||
    { fail "$label: the Browse lists not just the live item"; cat "$work/browse.xml"; return; }
  # The WAV resource: an L16 or L24 one has no header.
  url=$(sed 's/&lt;res /\n&/g' "$work/browse.xml" | grep -E 'protocolInfo=&quot;http-get:\*:audio/(x-)?wav:' |
    sed -n 's/.*&gt;\(http:[^&<]*\)&lt;\/res&gt;.*/\1/p' | head -n 1)
  [ -n "$url" ] || { fail "$label: no resource URL in the Browse"; cat "$work/browse.xml"; return; }
  rm -f "$work/live.bin"
  # The stream is endless: curl's time limit (status 28) ends the read.
  status=0
  curl -s -o "$work/live.bin" --max-time 3 "$url" || status=$?
  if [ "$status" -ne 28 ] && [ "$status" -ne 0 ]; then
    fail "$label: curl $url: status $status"; return
  fi
  if [ "$(head -c 4 "$work/live.bin")" != RIFF ] || [ "$(dd if="$work/live.bin" bs=1 skip=8 count=4 2>/dev/null)" != WAVE ] ||
    [ "$(stat -c %s "$work/live.bin")" -le 44 ]; then
    fail "$label: $url does not serve a WAV stream"; return
  fi
  echo "$label: serves $url ($(stat -c %s "$work/live.bin") bytes in 3 s)"
}

# While the program runs: it took the user's sound server, the card is the
# default, the live item is served.
check_running() {
  label=$1 output=$2
  within 30 grep -qx 'Audio backend: pulse' "$output" || { fail "$label: no 'Audio backend: pulse'"; return; }
  within 10 default_sink_is veltrane ||
    fail "$label: the default sink is '$(as_user pactl get-default-sink)', not the card"
  serves_live_item "$label"
  # /usr/bin is not the user's to write: the log goes to the user's state.
  [ -s "$home/.local/state/Halvern/Veltrane/debugOutput.txt" ] || fail "$label: no log in ~/.local/state/Halvern/Veltrane"
}

# After the stop: the program said its last line, the user's sink is the
# default again and no card is left.
check_stopped() {
  label=$1 output=$2
  grep -q '^Finished' "$output" || fail "$label: no 'Finished'"
  default_sink_is speakers || fail "$label: the default sink is '$(as_user pactl get-default-sink)', not the user's"
  if card_loaded; then
    fail "$label: the card is left loaded"
    as_user pactl list short modules
  fi
}

# The test user's home for one sound server: the other one masked, as
# `systemctl --user mask` leaves it; a playback device of the user's own,
# the default from the sound server's start (as a sound card would be); a
# drop-in that keeps what the program prints, which without a journal is
# lost.
prepare_home() {
  server=$1
  rm -rf "$home"
  mkdir -p "$home/.config/systemd/user/veltrane.service.d"
  case $server in
    pulseaudio)
      masked="pipewire.socket pipewire.service pipewire-pulse.socket pipewire-pulse.service wireplumber.service"
      mkdir -p "$home/.config/pulse"
      printf '%s\n' '.include /etc/pulse/default.pa' \
        'load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers' \
        'set-default-sink speakers' >"$home/.config/pulse/default.pa"
      ;;
    pipewire)
      masked="pulseaudio.socket pulseaudio.service"
      mkdir -p "$home/.config/pipewire/pipewire.conf.d"
      cat >"$home/.config/pipewire/pipewire.conf.d/speakers.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = speakers node.description = Speakers
             media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true priority.session = 2000 } }
]
CONF
      ;;
  esac
  for unit in $masked; do
    ln -s /dev/null "$home/.config/systemd/user/$unit"
  done
  printf '[Service]\nStandardOutput=append:%s\nStandardError=inherit\n' "$unit_output" \
    >"$home/.config/systemd/user/veltrane.service.d/output.conf"
  chown -R "$uid:$uid" "$home"
}

# A login: the user manager starts its default target. Fails when it does
# not start or the user has no sound server; with "--sink-default", also
# when the user's sink is not the default.
log_in() {
  as_user /lib/systemd/systemd --user --log-target=console >>"$log" 2>&1 &
  manager=$!
  if ! within 30 manager_started; then
    fail "$server: the user manager does not start"
    as_user systemctl --user --no-pager --failed || true
    return 1
  fi
  # The first client starts the sound server through its socket, if the
  # session has not already.
  within 20 as_user pactl info || { fail "$server: no sound server for the user"; return 1; }
  if [ "${1:-}" = --sink-default ] && ! within 10 default_sink_is speakers; then
    fail "$server: the user's sink is not the default"
    return 1
  fi
}

# A logout: the user manager stops every unit and exits.
log_out() {
  as_user systemctl --user exit || true
  within 30 gone "$manager" || { fail "$server: the user manager does not exit"; kill -TERM "$manager" || true; }
  wait "$manager" 2>/dev/null || true
}

# Stops a unit that runs the program, as a logout would.
stop_unit() {
  label=$1 unit=$2 output=$3
  as_user systemctl --user stop "$unit"
  state=$(as_user systemctl --user show -p ActiveState --value "$unit")
  [ "$state" = inactive ] || fail "$label: '$state' after the stop, not inactive"
  check_stopped "$label" "$output"
}

# The program a unit runs started in the home directory.
check_unit_directory() {
  label=$1 unit=$2
  program=$(as_user systemctl --user show -p MainPID --value "$unit")
  [ "$(readlink "/proc/$program/cwd")" = "$home" ] || fail "$label: not started in the home directory"
}

run_session() {
  server=$1
  log=$work/$server-manager.log
  unit_output=$work/$server-unit.out
  desktop_output=$work/$server-desktop.out
  autostart_output=$work/$server-autostart.out
  : >"$unit_output"
  chown "$uid:$uid" "$unit_output"
  prepare_home "$server"

  if log_in --sink-default; then
    echo "$server: $(as_user pactl info | grep '^Server Name')"
    echo "== $server: systemctl --user enable --now veltrane"
    as_user systemctl --user enable --now veltrane || fail "$server: the unit does not start"
    check_running "$server, user unit" "$unit_output"
    check_unit_directory "$server, user unit" veltrane
    stop_unit "$server, user unit" veltrane "$unit_output"

    echo "== $server: gio launch /usr/share/applications/veltrane.desktop"
    # A desktop session's environment: no display here, the program runs
    # offscreen all the same.
    (cd "$home" && as_user env QT_QPA_PLATFORM=offscreen gio launch /usr/share/applications/veltrane.desktop) \
      >"$desktop_output" 2>&1 || fail "$server, menu entry: gio launch fails"
    program=""
    within 10 pgrep -u "$uid" -x veltrane && program=$(pgrep -u "$uid" -x veltrane | head -n 1)
    if [ -z "$program" ]; then
      fail "$server, menu entry: no program runs"
    else
      [ "$(readlink "/proc/$program/cwd")" = "$home" ] || fail "$server, menu entry: not started in the home directory"
      check_running "$server, menu entry" "$desktop_output"
      kill -TERM "$program"
      within 30 gone "$program" || fail "$server, menu entry: still running 30 s after SIGTERM"
      check_stopped "$server, menu entry" "$desktop_output"
    fi
  fi
  log_out

  # The next login starts the enabled unit by itself, once the sound
  # server is there.
  echo "== $server: the next login"
  : >"$unit_output"
  if log_in; then
    check_running "$server, next login" "$unit_output"
    # Started after the sound server had made the user's sink the default.
    grep -q '^Original default device is Speakers$' "$unit_output" ||
      fail "$server, next login: the device to give back is not the user's sink"
    stop_unit "$server, next login" veltrane "$unit_output"
    as_user systemctl --user disable veltrane
  fi
  log_out

  # A desktop login with the menu entry copied to ~/.config/autostart: the
  # session's target pulls in the autostart entries, which systemd's
  # generator has made units of; the session's environment comes first, as
  # a desktop imports its display's.
  echo "== $server: a desktop login, the menu entry in ~/.config/autostart"
  autostart_unit=app-veltrane@autostart.service
  as_user mkdir -p "$home/.config/autostart" "$home/.config/systemd/user/$autostart_unit.d"
  as_user cp /usr/share/applications/veltrane.desktop "$home/.config/autostart/"
  cp "$home/.config/systemd/user/veltrane.service.d/output.conf" "$home/.config/systemd/user/$autostart_unit.d/"
  sed -i "s|$unit_output|$autostart_output|" "$home/.config/systemd/user/$autostart_unit.d/output.conf"
  printf '[Unit]\nDescription=A desktop session\nWants=xdg-desktop-autostart.target\n' \
    >"$home/.config/systemd/user/desktop-session.target"
  : >"$autostart_output"
  chown -R "$uid:$uid" "$home" "$autostart_output"
  if log_in --sink-default; then
    as_user systemctl --user set-environment QT_QPA_PLATFORM=offscreen
    as_user systemctl --user start desktop-session.target
    check_running "$server, autostart" "$autostart_output"
    check_unit_directory "$server, autostart" "$autostart_unit"
    stop_unit "$server, autostart" "$autostart_unit" "$autostart_output"
  fi
  log_out

  if [ "$failures" -gt 0 ]; then
    for file in "$log" "$unit_output" "$desktop_output" "$autostart_output"; do
      [ -f "$file" ] && { echo "--- $file"; tail -n 60 "$file"; }
    done
  fi
}

for server in pulseaudio pipewire; do
  before=$failures
  run_session "$server"
  [ "$failures" -eq "$before" ] &&
    echo "$server: started by the user unit, from the menu entry, at the next login and from the autostart entry; each stop gave the sink back"
done
[ "$failures" -eq 0 ] || exit 1
echo "the installed program starts from its user unit, its menu entry and its autostart copy"
