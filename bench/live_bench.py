#!/usr/bin/python3
"""The whole program against its baselines, on PulseAudio and on PipeWire that
it starts itself, and one table of the figures. Run by scripts/bench.sh inside
a network namespace and a PID namespace of its own (everything it starts ends
with it). Python 3 standard library only."""

import argparse
import json
import math
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import wave
import xml.etree.ElementTree as ET

ADDRESS = os.environ.get("VELTRANE_TEST_ADDRESS", "10.231.0.1")
INTERFACE = os.environ.get("VELTRANE_TEST_INTERFACE", "vtest0")
PAGE = os.sysconf("SC_PAGE_SIZE")
CLIENT_ADDRESSES = ["10.231.0.%d" % i for i in range(101, 105)]
STARTED = []  # every child process, stopped by its id at the end


def log(text):
    print(text, file=sys.stderr, flush=True)


def spawn(argv, env=None, out=None, **kw):
    sink = open(out, "ab") if out else subprocess.DEVNULL
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=kw.pop("stdout", sink),
                            stderr=kw.pop("stderr", sink if out else subprocess.DEVNULL), **kw)
    STARTED.append(proc)
    return proc


def stop(proc, grace=5.0):
    if proc is None:
        return
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)
    if proc in STARTED:
        STARTED.remove(proc)


def wait_for(done, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(step)
    return done()


# --- sound ------------------------------------------------------------------

def write_wav(path, rate, bits, frames_pcm):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(frames_pcm)


def square_wav(path, seconds=0.5):
    # Full scale from the first sample, 48 kHz/16-bit, as pulse_latency_bench plays.
    period = 96
    frames = bytearray()
    for i in range(int(48000 * seconds)):
        v = 0x4000 if (i // (period // 2)) % 2 else -0x4000
        frames += struct.pack("<hh", v, v)
    write_wav(path, 48000, 16, bytes(frames))


def tone_wav(path, seconds):
    # 440 Hz at 48 kHz/24-bit: one second holds whole periods, so it repeats.
    second = bytearray()
    for i in range(48000):
        v = int(0x3FFFFF * math.sin(2 * math.pi * 440 * i / 48000))
        b = struct.pack("<i", v)[:3]
        second += b + b
    write_wav(path, 48000, 24, bytes(second) * seconds)


class SoundServer:
    """PulseAudio, or PipeWire with WirePlumber and pipewire-pulse on a session
    bus of its own, as tests/support/SoundServer.h starts them."""

    def __init__(self, kind, root):
        self.kind = kind
        self.dir = tempfile.mkdtemp(prefix="sound.", dir=root)
        for sub in ("run", "home/.config/pulse", "home/.config/pipewire/pipewire.conf.d", "state", "data"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        os.chmod(os.path.join(self.dir, "run"), 0o700)
        with open(os.path.join(self.dir, "home/.config/pulse/daemon.conf"), "w") as f:
            f.write("avoid-resampling = yes\n")
        with open(os.path.join(self.dir, "home/.config/pipewire/pipewire.conf.d/rates.conf"), "w") as f:
            f.write("context.properties = {\n  default.clock.allowed-rates = [ 44100 48000 96000 ]\n}\n")
        d = self.dir
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": d + "/home",
                    "XDG_RUNTIME_DIR": d + "/run", "PULSE_RUNTIME_PATH": d + "/run/pulse",
                    "XDG_CONFIG_HOME": d + "/home/.config", "XDG_STATE_HOME": d + "/state",
                    "XDG_DATA_HOME": d + "/data", "PULSE_STATE_PATH": d + "/state/pulse"}
        self.client_env = dict(os.environ, PULSE_SERVER="unix:" + d + "/run/pulse/native",
                               PULSE_COOKIE=d + "/no-cookie")
        self.procs = []
        if kind == "PulseAudio":
            self.procs.append(spawn(["pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no",
                                     "--exit-idle-time=-1",
                                     "--load=module-native-protocol-unix auth-anonymous=1"],
                                    env=self.env, out=d + "/pulseaudio.log"))
        else:
            bus = "unix:path=" + d + "/bus"
            self.procs.append(spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus],
                                    env=self.env, out=d + "/dbus.log"))
            wait_for(lambda: os.path.exists(d + "/bus"), 5)
            env = dict(self.env, DBUS_SESSION_BUS_ADDRESS=bus)
            self.procs.append(spawn(["pipewire"], env=env, out=d + "/pipewire.log"))
            wait_for(lambda: os.path.exists(d + "/run/pipewire-0"), 5)
            self.procs.append(spawn(["wireplumber"], env=env, out=d + "/wireplumber.log"))
            self.procs.append(spawn(["pipewire-pulse"], env=env, out=d + "/pipewire-pulse.log"))
        self.ready = wait_for(lambda: self.pactl("info") is not None, 10, 0.1)

    def pactl(self, *args):
        try:
            r = subprocess.run(["pactl", *args], env=self.client_env, capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout if r.returncode == 0 else None

    def has_card(self):
        sinks = self.pactl("list", "short", "sinks") or ""
        return any(line.split("\t")[1:2] == ["veltrane"] for line in sinks.splitlines())

    def play(self, path):
        return spawn(["paplay", "-d", "veltrane", path], env=self.client_env)

    def close(self):
        for proc in reversed(self.procs):
            stop(proc)
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the measured processes -------------------------------------------------

class Program:
    """veltrane, headless, on the sound server, with a home of its own; its
    console read through a terminal (line by line, as a user sees it) and
    timed as it arrives."""

    def __init__(self, exe, sound, root):
        self.dir = tempfile.mkdtemp(prefix="program.", dir=root)
        for sub in ("home", "config", "runtime", "work"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)
        env = dict(sound.client_env, HOME=self.dir + "/home", XDG_CONFIG_HOME=self.dir + "/config",
                   XDG_RUNTIME_DIR=self.dir + "/runtime", QT_QPA_PLATFORM="offscreen", VELTRANE_AUDIO="pulse")
        master, slave = pty.openpty()
        self.proc = spawn([exe], env=env, cwd=self.dir + "/work", stdout=slave, stderr=slave)
        os.close(slave)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, args=(master,), daemon=True)
        self.reader.start()

    def _read(self, fd):
        pending = b""
        with open(os.path.join(self.dir, "console.txt"), "wb") as out:
            while True:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                now = time.monotonic()
                out.write(data)
                pending += data
                *done, pending = pending.split(b"\n")
                with self.lock:
                    self.lines.extend((now, line.decode(errors="replace")) for line in done)
        os.close(fd)

    def first_line(self, text, after, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                for when, line in self.lines:
                    if when >= after and text in line:
                        return when
            time.sleep(0.002)
        return None

    def close(self):
        stop(self.proc, 30)
        self.reader.join(5)


def listening_ports(pid):
    out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True, timeout=10).stdout
    ports = []
    for line in out.splitlines():
        if "pid=%d," % pid in line:
            ports.append(int(line.split()[3].rsplit(":", 1)[1]))
    return sorted(set(ports))


def http_text(url, body=None, headers=None, timeout=3):
    req = urllib.request.Request(url, data=body, headers=headers or {})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return r.read(1 << 20).decode(errors="replace")


def local(tag):
    return tag.rsplit("}", 1)[-1]


def service_control(description, base, kind):
    root = ET.fromstring(description)
    for service in root.iter():
        if local(service.tag) != "service":
            continue
        fields = {local(c.tag): (c.text or "").strip() for c in service}
        if kind in fields.get("serviceType", ""):
            path = fields.get("controlURL", "")
            return path if path.startswith("http") else base + ("" if path.startswith("/") else "/") + path
    return None


def soap(url, service, action, args):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s</u:%s>'
            '</s:Body></s:Envelope>') % (action, service, "".join(
                "<%s>%s</%s>" % (k, v.replace("&", "&amp;").replace("<", "&lt;"), k) for k, v in args), action)
    return http_text(url, body.encode(), {"Content-Type": 'text/xml; charset="utf-8"',
                                          "SOAPACTION": '"%s#%s"' % (service, action)}, timeout=5)


def live_url(pid, seconds=30):
    """The live item's resource URL, as a control point finds it: the media
    server among the program's listening ports, its ContentDirectory, a
    Browse of the root for "Halvern Stream"."""
    deadline = time.monotonic() + seconds
    cds = "urn:schemas-upnp-org:service:ContentDirectory:1"
    while time.monotonic() < deadline:
        for port in listening_ports(pid):
            base = "http://%s:%d" % (ADDRESS, port)
            try:
                description = http_text(base + "/DeviceDescription.xml", timeout=2)
                control = service_control(description, base, "ContentDirectory")
                if not control:
                    continue
                answer = soap(control, cds, "Browse", [("ObjectID", "0"), ("BrowseFlag", "BrowseDirectChildren"),
                                                      ("Filter", "*"), ("StartingIndex", "0"),
                                                      ("RequestedCount", "0"), ("SortCriteria", "")])
                result = next(e.text for e in ET.fromstring(answer).iter() if local(e.tag) == "Result")
                for item in ET.fromstring(result):
                    title = next((e.text for e in item if local(e.tag) == "title"), "")
                    res = next((e.text for e in item if local(e.tag) == "res"), None)
                    if title == "Halvern Stream" and res:
                        return res.strip()
            except (OSError, ET.ParseError, StopIteration, ValueError):
                continue
        time.sleep(0.3)
    return None


class WavReader:
    """One HTTP client of a live WAV URL: sends the GET, takes the header,
    then reads the body as it comes."""

    def __init__(self, url, timeout=10, source=None):
        m = re.match(r"http://([^/:]+):(\d+)(/.*)?$", url)
        self.host, self.port, self.path = m.group(1), int(m.group(2)), m.group(3) or "/"
        self.requested = time.monotonic()
        self.sock = socket.create_connection((self.host, self.port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                           % (self.path, self.host, self.port)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._more()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        self.status = head.split(b"\r\n", 1)[0].decode(errors="replace")
        if " 200 " not in self.status + " ":
            raise OSError("answer " + self.status)
        # ffmpeg's server sends chunks; the program sends the body as it is.
        self.chunked = b"transfer-encoding: chunked" in head.lower()
        if self.chunked:
            self.raw, self.buffer = self.buffer, b""
            self.chunk_left, self.need_crlf = 0, False
            self._dechunk()
        self.format = self._wav_header()
        self.audio_at = None  # when the first body byte after the header came
        if self.buffer:
            self.audio_at = time.monotonic()

    def _more(self):
        before = len(self.buffer)
        for _ in range(64):  # a few reads may carry only chunk lines
            data = self.sock.recv(65536)
            if not data:
                raise OSError("the stream ended")
            if not self.__dict__.get("chunked"):
                self.buffer += data
                return
            self.raw += data
            self._dechunk()
            if len(self.buffer) > before:
                return

    def _dechunk(self):
        while True:
            if self.chunk_left > 0:
                if not self.raw:
                    return
                take = self.raw[:self.chunk_left]
                self.raw = self.raw[len(take):]
                self.buffer += take
                self.chunk_left -= len(take)
                self.need_crlf = self.chunk_left == 0
                continue
            if self.need_crlf:
                if len(self.raw) < 2:
                    return
                self.raw, self.need_crlf = self.raw[2:], False
            end = self.raw.find(b"\r\n")
            if end < 0:
                return
            size = int(self.raw[:end].split(b";")[0], 16)
            self.raw = self.raw[end + 2:]
            if size == 0:
                raise OSError("the stream ended")
            self.chunk_left = size

    def _take(self, n):
        while len(self.buffer) < n:
            self._more()
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _wav_header(self):
        riff = self._take(12)
        if riff[:4] != b"RIFF" or riff[8:12] != b"WAVE":
            raise OSError("no WAV header")
        fmt = None
        for _ in range(16):
            cid, size = struct.unpack("<4sI", self._take(8))
            if cid == b"data":
                return fmt
            body = self._take(size + (size & 1))
            if cid == b"fmt ":
                _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
                fmt = (rate, bits, channels)
        raise OSError("no data chunk")

    def first_audio(self):
        if not self.buffer:
            self._more()
        return self.audio_at or time.monotonic()

    def silence_for(self, seconds, limit=10):
        """True once this much body time has been read (approximately) with
        nothing but zeros; False on sound."""
        end = time.monotonic() + seconds
        give_up = time.monotonic() + limit
        while time.monotonic() < end:
            if any(self.buffer):
                self.buffer = b""
                end = time.monotonic() + seconds
            self.buffer = b""
            if time.monotonic() > give_up:
                return False
            self._more()
        self.buffer = b""
        return True

    def first_sound(self, seconds):
        deadline = time.monotonic() + seconds
        self.sock.settimeout(0.5)
        while time.monotonic() < deadline:
            if any(self.buffer):
                return time.monotonic()
            self.buffer = b""
            try:
                self._more()
            except socket.timeout:
                continue
        return None

    def close(self):
        self.sock.close()


class Parec:
    """parec of the card's monitor, small latency, as a tuned client records."""

    def __init__(self, sound, rate, bits):
        fmt = {16: "s16le", 24: "s24le", 32: "s32le"}.get(bits, "s16le")
        self.started = time.monotonic()
        self.proc = spawn(["parec", "-d", "veltrane.monitor", "--latency-msec=10", "--raw",
                           "--format=" + fmt, "--rate=%d" % rate, "--channels=2"],
                          env=sound.client_env, stdout=subprocess.PIPE)
        self.fd = self.proc.stdout.fileno()

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b""
        data = os.read(self.fd, 65536)
        if not data:
            raise OSError("parec ended")
        return data

    def first_audio(self, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self._read(0.5):
                return time.monotonic()
        return None

    def silence_for(self, seconds, limit=10):
        end, give_up = time.monotonic() + seconds, time.monotonic() + limit
        while time.monotonic() < end:
            if time.monotonic() > give_up:
                return False
            if any(self._read(0.5)):
                end = time.monotonic() + seconds
        return True

    def first_sound(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(self._read(0.5)):
                return time.monotonic()
        return None

    def close(self):
        stop(self.proc)
        self.proc.stdout.close()


def ffmpeg_server(sound, port, rate, bits):
    """ffmpeg recording the card's monitor and serving it as WAV to one HTTP
    client; listening once this returns."""
    fragment = rate * 4 // 100  # 10 ms
    codec = {16: "pcm_s16le", 24: "pcm_s24le", 32: "pcm_s32le"}.get(bits, "pcm_s16le")
    proc = spawn(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "pulse",
                  "-fragment_size", str(fragment), "-sample_rate", str(rate), "-channels", "2",
                  "-i", "veltrane.monitor", "-c:a", codec, "-f", "wav", "-flush_packets", "1", "-chunked_post", "0",
                  "-listen", "1", "http://%s:%d/" % (ADDRESS, port)], env=sound.client_env)
    if not wait_for(lambda: port in listening_ports(proc.pid) or proc.poll() is not None, 10, 0.05) \
            or proc.poll() is not None:
        stop(proc)
        return None
    return proc


def first_sound_in_file(path, offset, seconds):
    """When a non-zero byte shows up in the file past offset (or anywhere,
    after the file was started anew)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            size = os.path.getsize(path)
            if size < offset:
                offset = 0
            if size > offset:
                with open(path, "rb") as f:
                    f.seek(offset)
                    data = f.read(size - offset)
                if any(data):
                    return time.monotonic()
                offset += len(data)
        except OSError:
            pass
        time.sleep(0.002)
    return None


class ParecServer:
    """The baseline server for a renderer: parec records all the time; a
    client gets a WAV header and what parec delivers from then on."""

    def __init__(self, sound, port):
        self.parec = Parec(sound, 48000, 16)
        self.url = "http://%s:%d/live.wav" % (ADDRESS, port)
        self.listener = socket.create_server((ADDRESS, port))
        self.listener.settimeout(0.2)
        self.clients, self.gets = [], []
        self.running = True
        self.threads = [threading.Thread(target=f, daemon=True) for f in (self._accept, self._pump)]
        for t in self.threads:
            t.start()

    def _accept(self):
        header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 0xFFFFFFFF, b"WAVE", b"fmt ", 16, 1, 2, 48000,
                             48000 * 4, 4, 16, b"data", 0xFFFFFFFF - 36)
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(2)
            request = b""
            try:
                while b"\r\n\r\n" not in request and len(request) < 65536:
                    data = conn.recv(4096)
                    if not data:
                        break
                    request += data
                self.gets.append(time.monotonic())
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nConnection: close\r\n\r\n" + header)
                self.clients.append(conn)
            except OSError:
                conn.close()

    def _pump(self):
        while self.running:
            try:
                data = self.parec._read(0.2)
            except OSError:
                return
            for conn in list(self.clients):
                try:
                    conn.sendall(data)
                except OSError:
                    self.clients.remove(conn)
                    conn.close()

    def close(self):
        self.running = False
        self.listener.close()
        for t in self.threads:
            t.join(5)
        for conn in self.clients:
            conn.close()
        self.parec.close()


# --- statistics ---------------------------------------------------------------

def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = (len(values) - 1) * p / 100
    lo, hi = math.floor(k), math.ceil(k)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def summary(values):
    if not values:
        return None
    return {"p50": percentile(values, 50), "p90": percentile(values, 90), "max": max(values), "n": len(values)}


def sample(pids):
    """CPU seconds, context switches (all threads), RSS bytes, threads, summed over pids. The CPU time
    is the scheduler's per-thread count in nanoseconds: the clock ticks of /proc/PID/stat (10 ms)
    are too coarse for an idle process's share over a few seconds."""
    cpu = 0.0
    switches = rss = threads = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            rest = f.read().rsplit(")", 1)[1].split()
        threads += int(rest[17])
        rss += int(rest[21]) * PAGE
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                    cpu += int(f.read().split()[0]) / 1e9
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
            except OSError:
                pass  # the thread ended
    return time.monotonic(), cpu, switches, rss, threads


def usage(pids, window):
    t0, cpu0, sw0, _, _ = sample(pids)
    time.sleep(window)
    t1, cpu1, sw1, rss, threads = sample(pids)
    dt = t1 - t0
    return {"cpu": 100.0 * (cpu1 - cpu0) / dt, "rss": rss / (1 << 20), "threads": threads,
            "wakeups": (sw1 - sw0) / dt}


class Drain:
    """Clients that read live URLs and throw the bytes away, on one thread."""

    def __init__(self, urls, sources=None):
        sources = sources or [None]
        self.readers = [WavReader(u, source=sources[i % len(sources)]) for i, u in enumerate(urls)]
        for r in self.readers:
            r.sock.setblocking(False)
        self.bytes = 0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        socks = [r.sock for r in self.readers]
        while self.running and socks:
            ready, _, _ = select.select(socks, [], [], 0.2)
            for s in ready:
                try:
                    data = s.recv(262144)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    socks.remove(s)
                self.bytes += len(data)

    def rate(self, window):
        b0, t0 = self.bytes, time.monotonic()
        time.sleep(window)
        return (self.bytes - b0) / (time.monotonic() - t0) / len(self.readers)

    def close(self):
        self.running = False
        self.thread.join(5)
        for r in self.readers:
            r.close()


# --- the measurements ---------------------------------------------------------

class Bench:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.rows = []  # (server, figure, veltrane, baseline name, baseline, unit)
        self.square = os.path.join(root, "square.wav")
        self.tone = os.path.join(root, "tone.wav")
        square_wav(self.square)
        tone_wav(self.tone, 120)
        self.port = 18000

    def next_port(self):
        self.port += 1
        return self.port

    def row(self, server, figure, ours, name, theirs, unit):
        self.rows.append((server, figure, ours, name, theirs, unit))
        log("  %s | %s: %s vs %s %s" % (server, figure, fmt(ours, unit), name, fmt(theirs, unit)))

    def sound_start(self, sound, connect, trials):
        """paplay start to the first non-silent byte at a client that was
        already reading silence."""
        out = []
        for _ in range(trials * 2):
            if len(out) >= trials:
                break
            client = None
            try:
                client = connect()
                if not client.silence_for(0.4):
                    continue
                started = time.monotonic()
                player = sound.play(self.square)
                heard = client.first_sound(5)
                player.wait(10)
                STARTED.remove(player)
                if heard is not None:
                    out.append((heard - started) * 1000)
            except OSError as e:
                log("    trial failed: %s" % e)
                time.sleep(0.5)
            finally:
                if client:
                    client.close()
            time.sleep(0.3)  # the card goes idle, as between two applications
        return summary(out)

    def first_byte(self, connect, trials):
        out = []
        for _ in range(trials * 2):
            if len(out) >= trials:
                break
            client = None
            try:
                client = connect()
                at = client.first_audio()
                if at is not None:
                    out.append((at - client.requested_at) * 1000)
            except OSError as e:
                log("    trial failed: %s" % e)
                time.sleep(0.5)
            finally:
                if client:
                    client.close()
            time.sleep(0.2)
        return summary(out)

    def run_server(self, kind):
        sound = SoundServer(kind, self.root)
        program = None
        try:
            if not sound.ready:
                log("%s does not start; skipped" % kind)
                return
            log("%s: the program" % kind)
            program = Program(self.args.program, sound, self.root)
            url = live_url(program.proc.pid)
            if not url or not wait_for(sound.has_card, 15):
                log("%s: no live URL or no card (see %s/console.txt)" % (kind, program.dir))
                return
            log("  live URL " + url)
            probe = WavReader(url)
            rate, bits, _ = probe.format or (44100, 16, 2)
            probe.close()
            time.sleep(2)
            idle = usage([program.proc.pid], self.args.window)
            # ffmpeg idle: recording the card, waiting for its client.
            waiting = ffmpeg_server(sound, self.next_port(), rate, bits)
            idle_ffmpeg = usage([waiting.pid], self.args.window) if waiting else None
            stop(waiting)

            def ours():
                return WavReader(url)

            def parec():
                p = Parec(sound, rate, bits)
                p.requested_at = p.started
                return p

            def ffmpeg():
                port = self.next_port()
                proc = ffmpeg_server(sound, port, rate, bits)
                if proc is None:
                    raise OSError("ffmpeg does not listen")
                reader = WavReader("http://%s:%d/" % (ADDRESS, port))
                reader.requested_at = reader.requested
                reader.proc = proc
                close = reader.close

                def closing():
                    close()
                    stop(proc)
                reader.close = closing
                return reader

            def ours_timed():
                r = WavReader(url)
                r.requested_at = r.requested
                return r

            trials = self.args.trials
            label = "%d Hz/%d-bit" % (rate, bits)
            log("  sound start (%d trials each)" % trials)
            mine = self.sound_start(sound, ours, trials)
            floor = self.sound_start(sound, parec, trials)
            ff = self.sound_start(sound, ffmpeg, trials)
            self.row(kind, "sound start -> first sound at a reading client", mine,
                     "parec --latency-msec=10", floor, "ms")
            self.row(kind, "sound start -> first sound at a reading client", mine,
                     "ffmpeg -f pulse -> WAV over HTTP", ff, "ms")
            if kind in self.ring:
                self.row(kind, "sound start -> first sound in the ring (pulse_latency_bench p50)",
                         self.ring[kind], "parec --latency-msec=10", floor, "ms")

            log("  a fresh connection while audio plays")
            player = sound.play(self.tone)
            time.sleep(1.0)
            mine = self.first_byte(ours_timed, trials)
            floor = self.first_byte(parec, trials)
            ff = self.first_byte(ffmpeg, trials)
            self.row(kind, "request -> first audio byte, audio playing", mine, "parec start", floor, "ms")
            self.row(kind, "request -> first audio byte, audio playing", mine, "ffmpeg -listen", ff, "ms")

            probe = WavReader(url)
            rate, bits, _ = probe.format or (rate, bits, 2)
            probe.close()
            label = "%d Hz/%d-bit" % (rate, bits)
            log("  resources (%.0f s windows), playing 48 kHz/24-bit, stream %s" % (self.args.window, label))
            self.resources(kind, program, sound, url, rate, bits, (idle, idle_ffmpeg), player, label)
            stop(player)
            program.close()
            program = None
            if self.args.renderer:
                self.renderer(kind, sound)
        finally:
            if program:
                program.close()
            sound.close()

    def resources(self, kind, program, sound, url, rate, bits, idle, player, label):
        window = self.args.window
        ours = {}
        for n in (1, 4, 50):
            if player.poll() is not None:
                log("    the player ended early")
                return
            # The program takes at most 16 connections from one address.
            drain = Drain([url] * n, CLIENT_ADDRESSES)
            time.sleep(1.0)
            ours[n] = usage([program.proc.pid], window)
            ours[n]["rate"] = drain.rate(1.0)
            drain.close()
            time.sleep(0.5)
        theirs = {}
        for n in (1, 4):
            procs, urls = [], []
            for _ in range(n):
                port = self.next_port()
                proc = ffmpeg_server(sound, port, rate, bits)
                if proc:
                    procs.append(proc)
                    urls.append("http://%s:%d/" % (ADDRESS, port))
            if len(procs) == n:
                drain = Drain(urls)
                time.sleep(1.0)
                theirs[n] = usage([p.pid for p in procs], window)
                theirs[n]["rate"] = drain.rate(1.0)
                drain.close()
            for proc in procs:
                stop(proc)
        idle, idle_ffmpeg = idle
        for key, unit, title in (("cpu", "%", "CPU, % of one core"), ("rss", "MiB", "RSS"),
                                 ("threads", "", "threads"), ("wakeups", "/s", "wake-ups (context switches)")):
            self.row(kind, "idle: " + title, idle[key], "1 ffmpeg listening" if idle_ffmpeg else "-",
                     idle_ffmpeg[key] if idle_ffmpeg else None, unit)
            for n in (1, 4, 50):
                if n in ours:
                    base = theirs.get(n)
                    self.row(kind, "%s to %d client%s: %s" % (label, n, "" if n == 1 else "s", title), ours[n][key],
                             "%d ffmpeg" % n if base else "-", base[key] if base else None, unit)
        for n in (1, 4, 50):
            if n in ours:
                base = theirs.get(n)
                self.row(kind, "%s to %d client%s: bytes/s per client" % (label, n, "" if n == 1 else "s"),
                         ours[n]["rate"],
                         "%d ffmpeg" % n if base else "-", base["rate"] if base else None, "B/s")

    def renderer(self, kind, sound):
        """gmediarender (recording to a raw file) driven by the program: sound
        start to the renderer's GET (the program's console) and to the first
        non-silent byte out of the renderer; beside it a control point that
        sends Play at the sound's start with a parec-fed server, the floor."""
        log("  renderer (%d trials each)" % self.args.trials)
        out = os.path.join(self.root, "renderer-%s.raw" % kind)
        port = 49494
        gmr = spawn(["gmediarender", "-I", INTERFACE, "-p", str(port), "-f", "Bench Renderer",
                     "-u", "bbbbbbbb-0000-4000-8000-0000000000%02d" % len(kind),
                     "--logfile", os.path.join(self.root, "gmediarender-%s.log" % kind),
                     "--gstout-audiopipe", "filesink location=%s sync=false" % out],
                    out=os.path.join(self.root, "gmediarender-%s.out" % kind))
        base = "http://%s:%d" % (ADDRESS, port)
        program = None
        long_sound = os.path.join(self.root, "square3.wav")
        if not os.path.exists(long_sound):
            square_wav(long_sound, 3.0)
        try:
            description = None
            deadline = time.monotonic() + 15
            while description is None and time.monotonic() < deadline:
                try:
                    description = http_text(base + "/description.xml")
                except OSError:
                    time.sleep(0.2)
            control = description and service_control(description, base, "AVTransport")
            if not control:
                log("    gmediarender does not answer")
                return
            program = Program(self.args.program, sound, self.root)
            if program.first_line("Issuing SetAVTransportURI", 0, 40) is None:
                log("    the program connects no renderer (see %s/console.txt)" % program.dir)
                return
            time.sleep(3)
            gets, audio = [], []
            for trial in range(self.args.trials + 1):  # the first one warms up
                started, get, heard = self.renderer_trial(sound, long_sound, out,
                                                          lambda t: program.first_line("CONSTRUNCTOR CALLED VAD_LiveStream", t, 10))
                if trial and get is not None:
                    gets.append((get - started) * 1000)
                if trial and heard is not None:
                    audio.append((heard - started) * 1000)
            program.close()
            program = None
            time.sleep(1)
            floor_gets, floor_audio = self.renderer_floor(sound, control, long_sound, out)
            name = "Play at sound start, parec server"
            self.row(kind, "sound start -> renderer's GET (gmediarender)", summary(gets), name,
                     summary(floor_gets), "ms")
            self.row(kind, "sound start -> first sound out of the renderer", summary(audio), name,
                     summary(floor_audio), "ms")
        finally:
            if program:
                program.close()
            stop(gmr)

    def renderer_trial(self, sound, path, out, got, before=None):
        offset = os.path.getsize(out) if os.path.exists(out) else 0
        started = time.monotonic()
        player = sound.play(path)
        if before:
            before()
        heard = first_sound_in_file(out, offset, 10)
        get = got(started)
        player.wait(15)
        STARTED.remove(player)
        time.sleep(3)  # the gap after the sound stops the renderer
        return started, get, heard

    def renderer_floor(self, sound, control, path, out):
        avt = "urn:schemas-upnp-org:service:AVTransport:1"
        # The program took its card with it: the same card again, loaded here.
        module = None
        if not wait_for(lambda: not sound.has_card(), 5):
            log("    the program left its card behind")
        else:
            module = (sound.pactl("load-module", "module-null-sink", "sink_name=veltrane",
                                  "sink_properties=\"device.description='Speakers (Veltrane)'\"", "norewinds=1")
                      or "").strip()
            if not module:
                log("    the card does not load")
        server = ParecServer(sound, self.next_port())
        gets, audio = [], []
        try:
            for trial in range(self.args.trials + 1):
                def play():
                    try:
                        soap(control, avt, "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", server.url),
                                                                 ("CurrentURIMetaData", "")])
                        soap(control, avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
                    except OSError as e:
                        log("    Play failed: %s" % e)
                started, get, heard = self.renderer_trial(
                    sound, path, out, lambda t: next((g for g in list(server.gets) if g >= t), None), play)
                try:
                    soap(control, avt, "Stop", [("InstanceID", "0")])
                except OSError:
                    pass
                time.sleep(1)
                if trial and get is not None:
                    gets.append((get - started) * 1000)
                if trial and heard is not None:
                    audio.append((heard - started) * 1000)
        finally:
            server.close()
            if module:
                sound.pactl("unload-module", module)
        return gets, audio

    def pulse_latency_bench(self):
        exe = self.args.pulse_latency_bench
        if not exe or not os.access(exe, os.X_OK):
            return
        for server, kind in ((0, "PulseAudio"), (1, "PipeWire")):
            if kind not in self.args.servers.split(","):
                continue
            log("pulse_latency_bench on " + kind)
            # Its own group, so that a time-out ends the sound server it started too.
            # Its standard output carries the capture's console lines too.
            result = os.path.join(self.root, "pulse_latency_bench-%d.json" % server)
            proc = spawn([exe, "--benchmark_out_format=json", "--benchmark_out=" + result,
                          "--benchmark_filter=PaplayToRing/server:%d/" % server],
                         out=os.path.join(self.root, "pulse_latency_bench-%d.out" % server), start_new_session=True)
            try:
                proc.wait(180)
                with open(result) as f:
                    data = json.load(f)
            except (subprocess.TimeoutExpired, OSError, ValueError) as e:
                log("  pulse_latency_bench failed: %s" % e)
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(5)
                continue
            finally:
                STARTED.remove(proc)
            for b in data.get("benchmarks", []):
                if b.get("error_occurred"):
                    log("  pulse_latency_bench on %s: %s" % (kind, b.get("error_message")))
                if b.get("aggregate_name") == "median":
                    self.ring[kind] = b["real_time"]

    def table(self):
        lines = []
        head = ("server", "figure", "Veltrane", "baseline", "baseline value", "ratio")
        body = []
        for server, figure, ours, name, theirs, unit in self.rows:
            body.append((server, figure, fmt(ours, unit), name, fmt(theirs, unit), ratio(ours, theirs)))
        widths = [max(len(str(r[i])) for r in [head] + body) for i in range(len(head))]
        sep = "-+-".join("-" * w for w in widths)
        lines.append(" | ".join(str(h).ljust(w) for h, w in zip(head, widths)))
        lines.append(sep)
        for r in body:
            lines.append(" | ".join(str(c).ljust(w) for c, w in zip(r, widths)))
        return "\n".join(lines)


def fmt(value, unit):
    if value is None:
        return "-"
    if isinstance(value, dict):
        return "p50 %.1f / p90 %.1f / max %.1f %s (n=%d)" % (value["p50"], value["p90"], value["max"], unit,
                                                               value["n"])
    if unit == "B/s":
        return "%.0f %s" % (value, unit)
    if unit == "":
        return "%d" % value
    return "%.1f %s" % (value, unit)


def ratio(ours, theirs):
    if ours is None or theirs is None:
        return "-"
    a = ours["p50"] if isinstance(ours, dict) else ours
    b = theirs["p50"] if isinstance(theirs, dict) else theirs
    if not b:
        return "-"
    return "%.2f" % (a / b)


def main():
    # The first process of its PID namespace: without a handler it would ignore SIGTERM.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--pulse-latency-bench")
    parser.add_argument("--trials", type=int, default=12)
    parser.add_argument("--window", type=float, default=5.0)
    parser.add_argument("--servers", default="PulseAudio,PipeWire")
    parser.add_argument("--keep", action="store_true", help="keep the logs and consoles")
    parser.add_argument("--no-renderer", dest="renderer", action="store_false")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="veltrane-bench.")
    started = time.monotonic()
    for address in CLIENT_ADDRESSES:
        subprocess.run(["ip", "addr", "add", address + "/24", "dev", INTERFACE], check=True, timeout=10)
    bench = Bench(args, root)
    bench.ring = {}
    try:
        bench.pulse_latency_bench()
        for kind in args.servers.split(","):
            bench.run_server(kind)
    finally:
        # The table first, also of a run cut short: a stray SIGTERM while the
        # servers stop must not take the figures with it.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        print(bench.table())
        print("ratio = Veltrane / baseline (p50 for timings); below 1, Veltrane's figure is the smaller. CPU, RSS,\n"
              "threads and wake-ups are the program's alone (or the ffmpeg processes' summed), not the sound "
              "server's.")
        print("(%d s; load average at the end %s)" % (time.monotonic() - started,
                                                      open("/proc/loadavg").read().split()[:3]), flush=True)
        for proc in list(STARTED):
            stop(proc)
        if args.keep:
            log("logs kept in " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
