#!/bin/sh
# A soak run, not part of CI: Veltrane (emulated card, offscreen) streams to a
# gmediarender that is killed and restarted every 30 s, while HTTP clients of
# the live stream and SUBSCRIBEs to its event URLs come and go, a hostile host
# multicasts NOTIFYs whose LOCATIONs lead to a silent address, and a WAV is
# played into the card in a loop. Every 30 s one line: minutes, the program's
# RSS (kB), threads and descriptors, and the seconds of audio the renderer
# recorded so far. Root; everything runs in a network namespace of its own.
#
#   taskset -c 2-14 scripts/soak.sh [minutes]     (default 20)
#
# Uses the default preset's build (build/default/veltrane); it builds nothing.
# The files stay in the folder it names at the end.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "${1:-}" != "--inside" ]; then
  minutes=${1:-20}
  case $minutes in '' | *[!0-9]*) echo "usage: scripts/soak.sh [minutes]" >&2; exit 2 ;; esac
  if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/soak.sh needs root: it runs everything in a network namespace of its own." >&2
    exit 1
  fi
  [ -x build/default/veltrane ] || { echo "no build/default/veltrane: build the default preset first" >&2; exit 1; }
  exec tests/netns/in-netns.sh "$repo/scripts/soak.sh" --inside "$minutes"
fi

# From here on: inside the namespace.
minutes=$2
interface=${VELTRANE_TEST_INTERFACE:?run through tests/netns/in-netns.sh}
out=$(mktemp -d /tmp/veltrane-soak.XXXXXX)
mkdir -p "$out/home/.config" "$out/runtime" "$out/renderer"
chmod 700 "$out/runtime"
renderer_port=49494
renderer_uuid=$(python3 -c 'import uuid; print(uuid.uuid4())')
# Nobody answers here: on the namespace's subnet, but no host has it.
silent=10.231.0.77
# The hostile host sends from the veth pair's other end, so the program
# sees it as a host of its own rather than as the renderer's.
hostile=10.231.0.66
ip addr add "$hostile/32" dev vtest1
sysctl -qw "net.ipv4.conf.$interface.accept_local=1"

program_pid="" renderer_pid="" card_pid="" notify_pid="" clients_pid="" subscribers_pid=""
# shellcheck source=scripts/processes.sh
. "$repo/scripts/processes.sh"
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  stop "$subscribers_pid" 2
  stop "$clients_pid" 2
  stop "$notify_pid" 2
  stop "$card_pid" 2
  stop "$program_pid" 10
  stop "$renderer_pid" 5
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_time=$(date +%s)
end_time=$((start_time + minutes * 60))
# Every loop below also stops after this many rounds, whatever the clock says.
max_rounds=$((minutes * 60 * 10 + 100))

renderer_runs=0
start_renderer() {
  renderer_runs=$((renderer_runs + 1))
  start_gmediarender 'Soak renderer' "$renderer_port" "$renderer_uuid" \
    "$out/renderer/gmediarender-$renderer_runs.log" "$out/renderer/out-$renderer_runs.wav" \
    "$out/renderer/console-$renderer_runs.txt"
}

# The seconds of audio in every recording so far; a killed renderer leaves
# its header unfinished, so the length comes from the file's size.
recorded_seconds() {
  python3 - "$out/renderer" <<'EOF'
import glob, os, struct, sys
total = 0.0
for path in glob.glob(os.path.join(sys.argv[1], "out-*.wav")):
    with open(path, "rb") as f:
        data = f.read(4096)
    at, byte_rate, data_at = 12, 0, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"fmt ":
            byte_rate = struct.unpack("<I", data[at + 16:at + 20])[0]
        if tag == b"data":
            data_at = at + 8
            break
        at += 8 + size + (size & 1)
    if byte_rate and data_at is not None:
        total += max(0, os.path.getsize(path) - data_at) / byte_rate
print(f"{total:.1f}")
EOF
}

# Plays a 5 s tone into the card every 5 s, so the card never runs dry nor queues up.
feed_card() {
  python3 - "$out/runtime/card.sock" "$end_time" "$max_rounds" <<'EOF'
import io, math, socket, struct, sys, time, wave
path, end, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rate, seconds = 48000, 5
tone = io.BytesIO()
with wave.open(tone, "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    frames = bytearray()
    for i in range(rate * seconds):
        v = int(8000 * math.sin(2 * math.pi * 440 * i / rate))
        frames += struct.pack("<hh", v, v)
    w.writeframes(bytes(frames))
tone = tone.getvalue()
next_play = time.monotonic()
for _ in range(rounds):
    if time.time() >= end:
        break
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(5)
        s.connect(path)
        s.sendall(tone)
        s.shutdown(socket.SHUT_WR)
        reply = s.recv(256)
        s.close()
        if reply:
            print("card:", reply.decode(errors="replace").strip(), flush=True)
    except OSError as e:
        print("card:", e, flush=True)
    next_play += seconds
    time.sleep(max(0.5, next_play - time.monotonic()))
EOF
}

# A hostile host: ssdp:alive NOTIFYs, four a second, each of a new device
# whose description lies at a silent address.
send_notifies() {
  python3 - "$hostile" "$silent" "$end_time" "$max_rounds" <<'EOF'
import socket, sys, time, uuid
hostile, silent, end, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((hostile, 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(hostile))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
for n in range(rounds * 4):
    if time.time() >= end:
        break
    device = uuid.uuid4()
    message = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
               f"LOCATION: http://{silent}:{49152 + n % 1000}/description.xml\r\n"
               "NT: urn:schemas-upnp-org:device:MediaRenderer:1\r\nNTS: ssdp:alive\r\n"
               "SERVER: Linux/6.1 UPnP/1.0 soak/1.0\r\n"
               f"USN: uuid:{device}::urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n")
    try:
        s.sendto(message.encode(), ("239.255.255.250", 1900))
    except OSError as e:
        print("notify:", e, flush=True)
    time.sleep(0.25)
EOF
}

# The live stream's URL, from the renderer's logs once it has been told one.
stream_url() {
  cat "$out"/renderer/gmediarender-*.log 2>/dev/null |
    sed -n "s/.*Set uri to '\(http[^']*\)'.*/\1/p" | tail -n 1
}

# Clients of the live stream: one every 2 s, each listening for 1 to 4 s.
stream_clients() {
  round=0
  while [ "$round" -lt "$max_rounds" ] && [ "$(date +%s)" -lt "$end_time" ]; do
    round=$((round + 1))
    url=$(stream_url)
    if [ -n "$url" ]; then
      curl -s -o /dev/null -w '%{http_code} %{size_download}\n' --max-time $((1 + round % 4)) "$url" &
    fi
    sleep 2
  done
  wait
}

# Subscribers to every event URL of the program's device: a SUBSCRIBE each
# second whose callback nobody answers, half of them ended by UNSUBSCRIBE.
subscribers() {
  round=0 urls=""
  while [ "$round" -lt "$max_rounds" ] && [ "$(date +%s)" -lt "$end_time" ]; do
    round=$((round + 1))
    url=$(stream_url)
    base=$(printf '%s\n' "$url" | sed -n 's|^\(http://[^/]*\).*|\1|p')
    if [ -n "$base" ] && [ -z "$urls" ]; then
      urls=$(curl -s --max-time 3 "$base/DeviceDescription.xml" | tr '<' '\n' | sed -n 's|^eventSubURL>||p')
    fi
    for path in $urls; do
      head=$(curl -s -D - -o /dev/null --max-time 3 -X SUBSCRIBE \
        -H "CALLBACK: <http://$silent:9/events>" -H "NT: upnp:event" -H "TIMEOUT: Second-60" \
        "$base$path" | tr -d '\r')
      sid=$(printf '%s\n' "$head" | sed -n 's/^[Ss][Ii][Dd]: *//p')
      echo "SUBSCRIBE $path: $(printf '%s\n' "$head" | head -n 1) ${sid:-(no SID)}"
      if [ -n "$sid" ] && [ $((round % 2)) -eq 0 ]; then
        curl -s -o /dev/null --max-time 3 -X UNSUBSCRIBE -H "SID: $sid" "$base$path" || true
      fi
    done
    sleep 1
  done
}

figures() {  # minutes since the start
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$program_pid/status" 2>/dev/null || echo "?")
  threads=$(sed -n 's/^Threads:[[:space:]]*//p' "/proc/$program_pid/status" 2>/dev/null || echo "?")
  fds=$(find "/proc/$program_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  printf 'min %5s  rss_kB %7s  threads %3s  fds %4s  recorded_s %7s\n' \
    "$1" "${rss:-gone}" "${threads:-gone}" "$fds" "$(recorded_seconds)"
}

echo "soak: $minutes min, files in $out"
start_renderer
sleep 2
HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_RUNTIME_DIR="$out/runtime" \
  VELTRANE_CARD_SOCKET="$out/runtime/card.sock" VELTRANE_AUDIO=emulated QT_QPA_PLATFORM=offscreen \
  "$repo/build/default/veltrane" >"$out/veltrane.log" 2>&1 &
program_pid=$!
n=0
while [ ! -S "$out/runtime/card.sock" ] && [ "$n" -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
feed_card >"$out/card.txt" 2>&1 &
card_pid=$!
send_notifies >"$out/notify.txt" 2>&1 &
notify_pid=$!
stream_clients >"$out/clients.txt" 2>&1 &
clients_pid=$!
subscribers >"$out/subscribers.txt" 2>&1 &
subscribers_pid=$!

figures "0.0"
next_report=$((start_time + 30))
round=0
while [ "$round" -lt "$max_rounds" ] && [ "$(date +%s)" -lt "$end_time" ]; do
  round=$((round + 1))
  sleep 1
  kill -0 "$program_pid" 2>/dev/null || { echo "soak: the program ended; see $out/veltrane.log" >&2; exit 1; }
  now=$(date +%s)
  if [ "$now" -ge "$next_report" ]; then
    next_report=$((next_report + 30))
    figures "$(awk -v s=$((now - start_time)) 'BEGIN { printf "%.1f", s / 60 }')"
    kill -KILL "$renderer_pid" 2>/dev/null || true
    wait "$renderer_pid" 2>/dev/null || true
    start_renderer
  fi
done
echo "soak: done; renderer started $renderer_runs times;" \
  "$(grep -c '^200 ' "$out/clients.txt") of $(wc -l <"$out/clients.txt") stream clients got 200;" \
  "$(grep -c 'uuid:' "$out/subscribers.txt") of $(wc -l <"$out/subscribers.txt") SUBSCRIBEs got a SID; files in $out"
