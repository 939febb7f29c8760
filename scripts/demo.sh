#!/bin/sh
# Shows the main job end to end, as root, inside a fresh network namespace:
# a headless PulseAudio, gmediarender recording to a WAV file, Veltrane on
# its sound-server backend, and a short test track played into the default
# sink. Then it says whether the renderer got the track bit-perfect.
# Installs what it needs and builds the program (build/program) first.
# Everything it makes stays in build/demo/; the user's own settings are not
# touched (HOME and XDG_CONFIG_HOME point there).
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "${1:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/demo.sh needs root: it runs everything in a network namespace of its own." >&2
    exit 1
  fi
  scripts/deps.sh --demo
  cmake --preset program >/dev/null
  cmake --build --preset program
  exec tests/netns/in-netns.sh "$repo/scripts/demo.sh" --inside
fi

# From here on: inside the namespace.
out=$repo/build/demo
rm -rf "$out"
mkdir -p "$out/home/.config" "$out/runtime"
chmod 700 "$out/runtime"
interface=${VELTRANE_TEST_INTERFACE:?run through tests/netns/in-netns.sh}

pulse_pid="" renderer_pid="" program_pid="" player_pid=""
# shellcheck source=scripts/processes.sh
. "$repo/scripts/processes.sh"
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  stop "$player_pid" 2
  stop "$program_pid" 5
  stop "$renderer_pid" 5
  stop "$pulse_pid" 5
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for SECONDS COMMAND...: true as soon as the command is, false at the end.
wait_for() {
  limit=$(($1 * 10)); shift
  n=0
  until "$@" >/dev/null 2>&1; do
    [ "$n" -lt "$limit" ] || return 1
    sleep 0.1; n=$((n + 1))
  done
}

export XDG_RUNTIME_DIR="$out/runtime" PULSE_RUNTIME_PATH="$out/runtime/pulse"
export PULSE_SERVER="unix:$out/runtime/pulse/native"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_STATE_HOME="$out/home/.local/state"

echo "== Starting PulseAudio (headless, no hardware)"
pulseaudio --daemonize=no -n --use-pid-file=no --exit-idle-time=-1 \
  --load="module-native-protocol-unix auth-anonymous=1" >"$out/pulseaudio.log" 2>&1 &
pulse_pid=$!
wait_for 10 pactl info || { echo "PulseAudio did not answer in 10 s; see $out/pulseaudio.log" >&2; exit 1; }
# The user's own speakers, so that a default sink exists before Veltrane
# takes over.
pactl load-module module-null-sink sink_name=speakers \
  sink_properties="device.description='Speakers'" >/dev/null
pactl set-default-sink speakers

echo "== Starting gmediarender (records what it plays to $out/renderer.wav)"
uuid=$(python3 -c 'import uuid; print(uuid.uuid4())')
start_gmediarender 'Demo renderer' 49494 "$uuid" "$out/gmediarender.log" "$out/renderer.wav" \
  "$out/gmediarender.console"
# It answers searches about a second after it starts; Veltrane connects the
# last renderer it finds within about three seconds of its own start.
wait_for 10 python3 -c "import urllib.request; urllib.request.urlopen('http://$VELTRANE_TEST_ADDRESS:49494/description.xml', timeout=1)" ||
  { echo "gmediarender did not answer in 10 s; see $out/gmediarender.log" >&2; exit 1; }
sleep 1

echo "== Making the test track (8 s, 48 kHz, 16-bit stereo)"
python3 "$repo/scripts/demo-compare.py" make "$out/track.wav"
python3 "$repo/scripts/demo-compare.py" lead-in "$out/lead-in.wav"

echo "== Starting Veltrane (offscreen, sound-server backend)"
QT_QPA_PLATFORM=offscreen VELTRANE_AUDIO=pulse "$repo/build/program/veltrane" >"$out/veltrane.log" 2>&1 &
program_pid=$!
if ! wait_for 20 grep -q 'Demo renderer' "$out/veltrane.log"; then
  echo "Veltrane named no renderer in 20 s; its console is in $out/veltrane.log" >&2
  exit 1
fi
# The card must be the default sink before the track plays.
# shellcheck disable=SC2016 # the inner shell expands it
wait_for 10 sh -c '[ "$(pactl get-default-sink)" = veltrane ]' ||
  echo "warning: the default sink is $(pactl get-default-sink), not veltrane" >&2
sleep 3

card_spec() { pactl list sinks short | awk '$2 == "veltrane" { print $4, $5, $6 }'; }
card_before=$(card_spec)
# A card at another rate makes Veltrane switch it, and restart the renderer,
# when sound starts; gmediarender's recording starts again with it. A lead-in
# in the track's format takes that switch, so the track arrives whole.
echo "== Playing a 1 s lead-in in the track's format (card now: $card_before)"
timeout 10 paplay "$out/lead-in.wav" || echo "warning: paplay of the lead-in failed" >&2
sleep 3
card_lead_in=$(card_spec)
echo "== Playing the track with paplay into the default sink ($(pactl get-default-sink), card now: $card_lead_in)"
paplay "$out/track.wav" &
player_pid=$!
n=0
while kill -0 "$player_pid" 2>/dev/null && [ "$n" -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
stop "$player_pid" 1; player_pid=""
# Let the renderer's buffer drain to its file.
sleep 3
card_after=$(card_spec)

stop "$program_pid" 5; program_pid=""
stop "$renderer_pid" 5; renderer_pid=""

echo
echo "== Result"
found=$(grep -m 1 'device added: Demo renderer' "$out/veltrane.log" | sed 's/.*device added: //') || true
echo "renderer found: ${found:-NOT FOUND (see $out/veltrane.log)}"
uris=$(grep -c 'Issuing SetAVTransportURI' "$out/veltrane.log") || true
url=$(grep -m 1 "Set uri to 'http" "$out/gmediarender.log" | sed "s/.*Set uri to '\([^']*\)'.*/\1/") || true
plays=$(grep -c 'TransportState: PLAYING' "$out/gmediarender.log") || true
echo "connected: Veltrane sent SetAVTransportURI $uris time(s); the renderer played ${url:-nothing} ($plays time(s))"
changes=$(grep -c 'Audio format change applied' "$out/veltrane.log") || true
echo "card format: $card_before at start, $card_lead_in after the lead-in, $card_after after the track ($changes format change(s) applied, each restarts the renderer)"
status=0
python3 "$repo/scripts/demo-compare.py" compare "$out/track.wav" "$out/renderer.wav" >"$out/compare.txt" || status=$?
cat "$out/compare.txt"
if grep -q 'did not reach' "$out/compare.txt" && [ "$card_lead_in" != "$card_after" ]; then
  echo "why: when the track started, Veltrane switched its card to the track's rate and restarted the renderer"
  echo "  with the new format; gmediarender begins a new recording on each restart, so the track's first moments"
  echo "  (in the stream from before the switch, or lost with that restart) are not in this file."
fi
echo "files: $out (track.wav, lead-in.wav, renderer.wav, compare.txt, veltrane.log, gmediarender.log, pulseaudio.log)"
exit "$status"
