#!/bin/sh
# Installs the Debian 12 packages Veltrane needs. Without an argument: what
# the program needs to build and run. With --tests: also what only the tests
# need (renderers, media servers, sound servers, X, ffmpeg...); with --demo:
# what scripts/demo.sh starts. As root it
# installs what is missing; otherwise it prints the apt-get line.
set -eu

PROGRAM_PACKAGES="
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools
  libboost-dev libpugixml-dev libpulse-dev
"
TEST_PACKAGES="
  git libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux curl python3
  gupnp-tools gmediarender rygel rygel-playbin kodi minidlna dbus
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base gstreamer1.0-tools
  ffmpeg sox
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
  xvfb trayer xdotool imagemagick fonts-dejavu-core
  dpkg-dev lintian systemd dbus-user-session libglib2.0-bin procps
  clang-14 libclang-rt-14-dev clang-tidy-14
"
# Test peers that ship a system service: it must never start on the real
# network, now or at the next boot.
PEER_SERVICES="minidlna"

# What scripts/demo.sh starts, a few of the test peers.
DEMO_PACKAGES="
  iproute2 util-linux python3 pulseaudio pulseaudio-utils gmediarender
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base
"

packages=$PROGRAM_PACKAGES
[ "${1:-}" = "--tests" ] && packages="$PROGRAM_PACKAGES $TEST_PACKAGES"
[ "${1:-}" = "--demo" ] && packages="$PROGRAM_PACKAGES $DEMO_PACKAGES"

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing="$missing $package"
  fi
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Veltrane needs these packages; install them as root, then run this again:" >&2
    echo "  apt-get install -y --no-install-recommends$missing" >&2
    exit 1
  fi
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Download first, then install without a network and with service starts
  # refused, so that no package script can start a daemon (an SSDP peer, say)
  # on the real network.
  apt-get install -y -qq -d --no-install-recommends $missing
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    own_policy=yes
  fi
  status=0
  unshare -n -- apt-get install -y -qq --no-download --no-install-recommends $missing || status=$?
  [ -n "$own_policy" ] && rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
fi

if [ "${1:-}" = "--tests" ] && [ "$(id -u)" -eq 0 ]; then
  for service in $PEER_SERVICES; do
    if [ -e "/lib/systemd/system/$service.service" ] || [ -e "/etc/init.d/$service" ]; then
      # Without a running systemd (a container) only the links are removed.
      systemctl disable --now "$service" >/dev/null 2>&1 || systemctl disable "$service" >/dev/null 2>&1 || true
      update-rc.d "$service" disable >/dev/null 2>&1 || true
      [ -x "/etc/init.d/$service" ] && "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    fi
  done
fi
exit 0
