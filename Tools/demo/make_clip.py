#!/usr/bin/python3
"""Makes the demo clip: a few seconds of guitar-like DI audio from plucked-string synthesis.

Extended Karplus-Strong strings (pick position, damping, a touch of body resonance) play a riff of
single notes, a strummed chord and palm-muted eighths, at the level a guitar pickup gives an
interface input (peaks around -6 dBFS). Deterministic: the same file every run.

    /usr/bin/python3 Tools/demo/make_clip.py Resources/demo/demo_di.wav
"""
import sys
import wave

import numpy as np

RATE = 48000
rng = np.random.default_rng(20261217)


def pluck(freq, seconds, velocity=1.0, damping=0.996, pick=0.18, brightness=0.5):
    n = int(seconds * RATE)
    period = RATE / freq
    delay = int(period)
    frac = period - delay
    burst = rng.uniform(-1.0, 1.0, delay)
    # Soften the excitation with the velocity: soft plucks are darker.
    alpha = 0.15 + 0.6 * (1.0 - brightness * velocity)
    for i in range(1, delay):
        burst[i] = (1 - alpha) * burst[i] + alpha * burst[i - 1]
    # Pick position: comb the excitation.
    p = max(1, int(pick * delay))
    burst = burst - np.roll(burst, p)
    buf = np.zeros(n + delay + 2)
    buf[:delay] = burst
    for i in range(delay, n + delay):
        a = buf[i - delay]
        b = buf[i - delay - 1] if i - delay - 1 >= 0 else 0.0
        # Fractional delay by linear interpolation, then the loss filter.
        s = (1 - frac) * a + frac * b
        c = buf[i - delay + 1]
        buf[i] = damping * (0.5 * s + 0.5 * ((1 - frac) * c + frac * a))
    out = buf[delay:delay + n]
    env = np.minimum(1.0, np.arange(n) / (0.002 * RATE))
    return velocity * out * env


def note(name):
    names = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6, "G": 7, "G#": 8, "A": 9, "A#": 10, "B": 11}
    pitch, octave = name[:-1], int(name[-1])
    midi = 12 * (octave + 1) + names[pitch]
    return 440.0 * 2 ** ((midi - 69) / 12)


def main(path):
    seconds = 8.0
    mix = np.zeros(int(seconds * RATE) + RATE)

    def add(start, sig):
        i = int(start * RATE)
        mix[i:i + len(sig)] += sig[: len(mix) - i]

    # Single-note riff.
    t = 0.0
    for name, dur, vel in [("E2", 0.25, 0.9), ("G2", 0.25, 0.7), ("A2", 0.25, 0.8), ("B2", 0.25, 0.7),
                           ("D3", 0.25, 0.9), ("E3", 0.5, 1.0), ("D3", 0.25, 0.6), ("B2", 0.5, 0.8)]:
        add(t, pluck(note(name), dur * 1.6, vel))
        t += dur
    # Strummed chords (E5 power chord, then open A major), hard then soft.
    for start, chord, vel in [(2.75, ["E2", "B2", "E3", "G#3", "B3", "E4"], 1.0),
                              (4.0, ["A2", "E3", "A3", "C#4", "E4"], 0.5)]:
        for k, name in enumerate(chord):
            add(start + 0.012 * k, pluck(note(name), 1.4, vel * 0.55, damping=0.998))
    # Palm-muted eighths.
    for k in range(12):
        add(5.3 + 0.19 * k, pluck(note("E2"), 0.25, 0.8 if k % 4 == 0 else 0.55, damping=0.985, brightness=0.2))

    mix = mix[: int(seconds * RATE)]
    mix *= 0.5 / np.max(np.abs(mix))  # peaks at -6 dBFS, a hot pickup into an interface
    fade = int(0.05 * RATE)
    mix[-fade:] *= np.linspace(1, 0, fade)
    pcm = np.round(mix * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Resources/demo/demo_di.wav")
