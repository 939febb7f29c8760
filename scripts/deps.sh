#!/bin/sh
# Installs the Debian 12 packages Veltrane needs to build, run and test.
# As root it installs what is missing; otherwise it prints the apt-get line.
set -eu

PACKAGES="
  cmake ninja-build g++ git pkg-config
  qt6-base-dev qt6-base-dev-tools
  libboost-dev libpugixml-dev libpulse-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux curl python3
  gupnp-tools gmediarender rygel rygel-playbin minidlna dbus
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base gstreamer1.0-tools
  ffmpeg sox
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
  xvfb trayer xdotool imagemagick fonts-dejavu-core
"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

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
exit $status
