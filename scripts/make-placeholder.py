#!/usr/bin/env python3
"""Writes the placeholder "Halvern Stream.wav": a tenth of a second of
silence, 44.1 kHz 16-bit stereo. Only its name and extension matter: the
server lists it as the live item and always serves the live stream instead.

Usage: scripts/make-placeholder.py [output path]
"""
import sys
import wave
from pathlib import Path

RATE = 44100
CHANNELS = 2
SAMPLE_BYTES = 2
FRAMES = RATE // 10


def main() -> None:
    default = Path(__file__).resolve().parent.parent / "data" / "Halvern Stream.wav"
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else default
    target.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(target), "wb") as placeholder:
        placeholder.setnchannels(CHANNELS)
        placeholder.setsampwidth(SAMPLE_BYTES)
        placeholder.setframerate(RATE)
        placeholder.writeframes(bytes(FRAMES * CHANNELS * SAMPLE_BYTES))


if __name__ == "__main__":
    main()
