#!/usr/bin/env python3
"""Makes the demo's test track, or compares a renderer's recording with it.

  demo-compare.py make TRACK.wav [RATE]
  demo-compare.py lead-in LEADIN.wav [RATE]
  demo-compare.py compare TRACK.wav RECORDING.wav

The recording may be cut short (a renderer stopped before its WAV writer
wrote the sizes), so its data chunk is read up to the end of the file.
"""
import math
import struct
import sys
import wave

RATE = 48000
SECONDS = 8
# Long enough that a match is not a coincidence, short enough to sit well
# inside the first second of the track.
PROBE_FRAMES = 256


def make_track(path, rate=RATE):
    """A chord of a few sines with an attack/decay per beat, 16-bit stereo.

    It starts at a non-zero sample so that its first frame can be found in
    the recording, and the two channels differ so a swap shows."""
    notes = [(220.0, 0.30), (277.18, 0.20), (329.63, 0.18), (440.0, 0.12)]
    frames = bytearray()
    total = rate * SECONDS
    for n in range(total):
        t = n / rate
        beat = (t * 2.0) % 1.0  # two beats a second
        envelope = 0.15 + 0.85 * math.exp(-4.0 * beat) * min(1.0, beat * 200.0 + 0.2)
        fade = min(1.0, (total - n) / (rate * 0.05))
        left = sum(a * math.sin(2 * math.pi * f * t + 0.5) for f, a in notes)
        right = sum(a * math.sin(2 * math.pi * f * 1.5 * t + 1.0) for f, a in notes)
        for value in (left, right):
            sample = int(round(32767 * 0.9 * envelope * fade * value / 0.8))
            frames += struct.pack('<h', max(-32768, min(32767, sample)))
    with wave.open(path, 'wb') as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def make_lead_in(path, rate=RATE):
    """One second of a quiet 1 kHz tone in the track's format: the card takes
    that format on it, so the track itself plays with no format change."""
    frames = bytearray()
    for n in range(rate):
        sample = int(round(3000 * math.sin(2 * math.pi * 1000.0 * n / rate)))
        frames += struct.pack('<hh', sample, sample)
    with wave.open(path, 'wb') as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def read_wav_tolerant(path):
    """(channels, rate, bits, format tag, pcm bytes); data to the end of the file."""
    with open(path, 'rb') as f:
        blob = f.read()
    if len(blob) < 12 or blob[0:4] != b'RIFF' or blob[8:12] != b'WAVE':
        raise ValueError(f'{path}: not a RIFF/WAVE file ({len(blob)} bytes)')
    pos = 12
    fmt = None
    while pos + 8 <= len(blob):
        chunk, size = blob[pos:pos + 4], struct.unpack('<I', blob[pos + 4:pos + 8])[0]
        body = pos + 8
        if chunk == b'fmt ':
            tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', blob[body:body + 16])
            if tag == 0xFFFE and size >= 40:  # WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
                tag = struct.unpack('<H', blob[body + 24:body + 26])[0]
            fmt = (channels, rate, bits, tag)
        elif chunk == b'data':
            if fmt is None:
                raise ValueError(f'{path}: data chunk before fmt chunk')
            pcm = blob[body:]
            if size not in (0, 0xFFFFFFFF) and size <= len(pcm):
                pcm = pcm[:size]
            return (*fmt, pcm)
        pos = body + size + (size & 1)
    raise ValueError(f'{path}: no data chunk')


def samples(pcm, bits):
    width = bits // 8
    count = len(pcm) // width
    if width == 2:
        return list(struct.unpack(f'<{count}h', pcm[:count * 2]))
    if width == 3:
        return [int.from_bytes(pcm[i:i + 3], 'little', signed=True) for i in range(0, count * 3, 3)]
    if width == 4:
        return list(struct.unpack(f'<{count}i', pcm[:count * 4]))
    raise ValueError(f'{bits}-bit samples are not handled')


def compare(track_path, recording_path):
    t_ch, t_rate, t_bits, _, t_pcm = read_wav_tolerant(track_path)
    r_ch, r_rate, r_bits, r_tag, r_pcm = read_wav_tolerant(recording_path)
    r_frame = r_ch * r_bits // 8
    r_frames = len(r_pcm) // r_frame if r_frame else 0
    print(f'format at the renderer (its recording\'s header): {r_rate} Hz, {r_bits}-bit, {r_ch} channels'
          f'{" (float)" if r_tag == 3 else ""}')
    print(f'received by the renderer: {r_frames / r_rate if r_rate else 0:.2f} s'
          f' ({r_frames} frames, {len(r_pcm)} bytes of PCM)')
    if (r_ch, r_rate) != (t_ch, t_rate) or r_tag == 3 or r_bits < t_bits:
        print(f'bit-perfect: NO, the recording is {r_rate} Hz/{r_bits}-bit/{r_ch} ch but the track is'
              f' {t_rate} Hz/{t_bits}-bit/{t_ch} ch, so its samples were converted')
        return 1
    shift = r_bits - t_bits  # a wider stream carries the track's samples in its top bits
    track = samples(t_pcm, t_bits)
    rec = [s >> shift for s in samples(r_pcm, r_bits)] if shift else samples(r_pcm, r_bits)
    low_bits_set = sum(1 for s in samples(r_pcm, r_bits) if s & ((1 << shift) - 1)) if shift else 0
    track_frames = len(track) // t_ch
    first = next((i for i in range(track_frames) if any(track[i * t_ch:(i + 1) * t_ch])), None)
    if first is None:
        print('bit-perfect: cannot tell, the track is silent')
        return 1
    probe = track[first * t_ch:(first + PROBE_FRAMES) * t_ch]
    start = None
    for i in range(r_frames - PROBE_FRAMES + 1):
        if rec[i * t_ch] == probe[0] and rec[i * t_ch:i * t_ch + len(probe)] == probe:
            start = i - first
            break
    if start is None:
        # The recording may begin inside the track (a renderer restarted on a
        # format change rewrites its file): find where its first sound is.
        lead = next((i for i in range(r_frames) if any(rec[i * t_ch:(i + 1) * t_ch])), None)
        if lead is not None and lead + PROBE_FRAMES <= r_frames:
            window = rec[lead * t_ch:(lead + PROBE_FRAMES) * t_ch]
            for n in range(track_frames - PROBE_FRAMES + 1):
                if track[n * t_ch] == window[0] and track[n * t_ch:n * t_ch + len(window)] == window:
                    start = lead - n
                    print(f'the recording begins {n / t_rate:.3f} s into the track: the track\'s first'
                          f' {n} frames did not reach this recording')
                    break
    if start is None:
        loud = sum(1 for s in rec if s)
        print(f'bit-perfect: NO, the track\'s first {PROBE_FRAMES} frames are nowhere in the recording'
              f' ({loud} non-zero samples received): the samples were changed (volume, resampling,'
              ' mixing) or the track never reached the renderer')
        return 1
    matching = 0
    first_mismatch = None
    compared = 0
    for n in range(track_frames):
        i = start + n
        if i < 0:
            continue
        if i >= r_frames:
            break
        compared += 1
        if rec[i * t_ch:(i + 1) * t_ch] == track[n * t_ch:(n + 1) * t_ch]:
            matching += 1
        elif first_mismatch is None:
            first_mismatch = n
    if start >= 0:
        print(f'track found in the recording at frame {start} ({start / r_rate:.3f} s into it)')
    print(f'matching frames: {matching} of {compared} compared (the track has {track_frames})')
    tail = max(0, start + track_frames - r_frames)
    if tail:
        print(f'  the recording ends {tail / t_rate:.3f} s before the track does')
    if matching == compared == track_frames and not low_bits_set:
        extra = f' (carried in the top 16 of {r_bits} bits, the rest zero)' if shift else ''
        print(f'bit-perfect: YES, every sample of the track arrived unchanged{extra}')
        return 0
    if matching == compared and not low_bits_set:
        print('bit-perfect: YES for every frame received, but not the whole track was received')
        return 0
    why = f'frame {first_mismatch} of the track is the first that differs' if first_mismatch is not None \
        else f'{low_bits_set} samples have bits set below the track\'s 16'
    print(f'bit-perfect: NO, {why}')
    return 1


def main(argv):
    if len(argv) in (3, 4) and argv[1] in ('make', 'lead-in'):
        maker = make_track if argv[1] == 'make' else make_lead_in
        maker(argv[2], int(argv[3]) if len(argv) == 4 else RATE)
        return 0
    if len(argv) == 4 and argv[1] == 'compare':
        try:
            return compare(argv[2], argv[3])
        except (OSError, ValueError) as error:
            print(f'bit-perfect: cannot tell: {error}')
            return 1
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
