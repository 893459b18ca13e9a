"""Makes the training and held-out audio and runs it through the reference circuit.

Input material, all made here at 96 kHz:
  - guitar programs of the General MIDI sound font rendered with fluidsynth (chords, strums and
    single notes, soft to hard velocities),
  - Karplus-Strong plucked strings,
  - logarithmic sine sweeps and band-limited noise bursts.
Every segment is low-passed at 20 kHz (as the plug-in's oversampler does) and scaled to a level
drawn from the range the network sees in the plug-in (drive 0.05 to 0.5 times a guitar track,
plus input trim): -60 to -16 dBFS RMS at the network input.
The held-out set uses other random seeds (other notes, programs, levels) than the training set.

usage: data.py [--out DIR] [--train-seconds S] [--test-seconds S] [--jobs N] [--rate HZ]
Writes DIR/{train,test}.npz with 'x' (input) and one array per switch setting (circuit output),
plus DIR/reference.npz (the level reference excerpt, see REFERENCE_RMS_DBFS).
"""
import argparse
import os
import struct
import subprocess
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy.io import wavfile
from scipy.signal import lfilter, butter, sosfilt

import circuit

RATE = circuit.AUDIO_RATE
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
GUITAR_PROGRAMS = (24, 25, 26, 27, 28)   # nylon, steel, jazz, clean, muted (0-based GM numbers)
LEVEL_RANGE_DBFS = (-60.0, -16.0)
# The plug-in's oversampling filters leave nothing above about 20 kHz at the network input.
INPUT_BANDWIDTH_HZ = 20000.0
# The level of the reference excerpt whose gain evaluate.py and tune_levels.py report: fluidsynth
# guitar at -46 dBFS RMS at the network input (a guitar track at -20 dBFS RMS with the default drive
# of 0.05).
REFERENCE_RMS_DBFS = -46.0
SEGMENT_SECONDS = 6.0
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "data")


# ---------------------------------------------------------------- MIDI rendering
def _varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, program, events, ticks_per_beat=480, tempo_us=500000):
    """events: list of (time_seconds, note, velocity, duration_seconds) on channel 0."""
    ticks_per_second = ticks_per_beat * 1e6 / tempo_us
    msgs = []
    for t, note, vel, dur in events:
        msgs.append((int(t * ticks_per_second), 1, bytes([0x90, note, vel])))
        msgs.append((int((t + dur) * ticks_per_second), 0, bytes([0x80, note, 0])))
    msgs.sort(key=lambda m: (m[0], m[1]))
    track = bytearray()
    track += _varlen(0) + bytes([0xFF, 0x51, 0x03]) + tempo_us.to_bytes(3, "big")
    track += _varlen(0) + bytes([0xC0, program])
    now = 0
    for tick, _, data in msgs:
        track += _varlen(tick - now) + data
        now = tick
    track += _varlen(int(ticks_per_second)) + bytes([0xFF, 0x2F, 0x00])
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_beat))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


CHORD_SHAPES = ([0, 7, 12, 16, 19, 24], [0, 7, 12, 15, 19, 24], [0, 5, 10, 15, 19], [0, 7, 10, 16, 19],
                [0, 7, 12], [0, 4, 7, 12])


def guitar_events(rng, seconds):
    events, t = [], 0.2
    soft = rng.random() < 0.5
    while t < seconds - 0.8:
        vel_lo, vel_hi = (25, 80) if soft else (70, 127)
        if rng.random() < 0.45:   # chord, strummed down or up
            root = int(rng.integers(40, 57))
            shape = CHORD_SHAPES[rng.integers(len(CHORD_SHAPES))]
            notes = [root + i for i in shape]
            if rng.random() < 0.5:
                notes = notes[::-1]
            spread = rng.uniform(0.005, 0.035)
            dur = rng.uniform(0.25, 2.0)
            vel = int(rng.integers(vel_lo, vel_hi + 1))
            for k, n in enumerate(notes):
                events.append((t + k * spread, n, max(1, min(127, vel + int(rng.integers(-8, 9)))), dur))
            t += dur + rng.uniform(0.0, 0.2)
        else:                     # a run of single notes
            for _ in range(int(rng.integers(2, 9))):
                dur = rng.uniform(0.08, 0.7)
                events.append((t, int(rng.integers(40, 86)), int(rng.integers(vel_lo, vel_hi + 1)), dur))
                t += dur * rng.uniform(0.6, 1.1)
    return events


def render_guitar(seed, seconds):
    rng = np.random.default_rng(seed)
    program = int(GUITAR_PROGRAMS[rng.integers(len(GUITAR_PROGRAMS))])
    with tempfile.TemporaryDirectory() as tmp:
        mid, wav = os.path.join(tmp, "a.mid"), os.path.join(tmp, "a.wav")
        write_midi(mid, program, guitar_events(rng, seconds))
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(RATE),
                        "-T", "wav", "-O", "float", "-F", wav, SOUNDFONT, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rate, audio = wavfile.read(wav)
    assert rate == RATE
    audio = audio.astype(np.float64)
    if audio.ndim == 2:
        audio = audio.mean(axis=1)
    n = int(seconds * RATE)
    return np.pad(audio, (0, max(0, n - len(audio))))[:n]


# ---------------------------------------------------------------- synthesized material
def pluck(rng, seconds):
    n = int(seconds * RATE)
    out = np.zeros(n)
    t = 0
    while t < n - RATE // 4:
        f0 = 82.4 * 2 ** (rng.uniform(0, 36) / 12)
        period = RATE / f0
        delay = int(period)
        frac = period - delay
        length = int(rng.uniform(0.3, 2.5) * RATE)
        burst = rng.uniform(-1, 1, delay)
        # pick position comb and a brightness low-pass on the excitation
        burst = lfilter([1 - rng.uniform(0.0, 0.6)], [1, -rng.uniform(0.0, 0.6)], burst)
        x = np.zeros(length)
        x[:delay] = burst
        decay = rng.uniform(0.990, 0.9995)
        # y[n] = x[n] + decay * ((1-frac) y[n-D] + frac y[n-D-1]) / (string loss averaging)
        a = np.zeros(delay + 3)
        a[0] = 1.0
        a[delay] -= decay * 0.5 * (1 - frac)
        a[delay + 1] -= decay * 0.5
        a[delay + 2] -= decay * 0.5 * frac
        y = lfilter([1.0], a, x)
        y *= rng.uniform(0.2, 1.0)
        end = min(n, t + length)
        out[t:end] += y[:end - t]
        t += int(rng.uniform(0.1, 1.0) * RATE)
    return out


def sweep(rng, seconds):
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    f1, f2 = 20.0, 20000.0
    if rng.random() < 0.5:
        f1, f2 = f2, f1
    k = np.log(f2 / f1)
    phase = 2 * np.pi * f1 * seconds / k * (np.exp(t / seconds * k) - 1)
    env = np.ones(n)
    ramp = int(0.01 * RATE)
    env[:ramp] = np.linspace(0, 1, ramp)
    env[-ramp:] = np.linspace(1, 0, ramp)
    # a level that rises and falls through the segment exercises the whole drive range
    env *= 10 ** (rng.uniform(-20, 0) * (0.5 + 0.5 * np.cos(2 * np.pi * t / seconds)) / 20)
    return np.sin(phase) * env


def noise_bursts(rng, seconds):
    n = int(seconds * RATE)
    out = np.zeros(n)
    t = 0
    while t < n:
        length = int(rng.uniform(0.05, 0.8) * RATE)
        lo, hi = sorted(rng.uniform(40, 16000, 2))
        hi = max(hi, lo * 1.5)
        sos = butter(2, [lo, min(hi, 40000)], btype="band", fs=RATE, output="sos")
        b = sosfilt(sos, rng.standard_normal(length))
        b *= np.hanning(length) * 10 ** (rng.uniform(-30, 0) / 20)
        end = min(n, t + length)
        out[t:end] += b[:end - t]
        t = end + int(rng.uniform(0.0, 0.4) * RATE)
    return out


def make_segment(kind, seed):
    rng = np.random.default_rng(seed + 1000003)
    if kind == "guitar":
        x = render_guitar(seed, SEGMENT_SECONDS)
    elif kind == "pluck":
        x = pluck(rng, SEGMENT_SECONDS)
    elif kind == "sweep":
        x = sweep(rng, SEGMENT_SECONDS)
    else:
        x = noise_bursts(rng, SEGMENT_SECONDS)
    return x


def band_limit(x):
    sos = butter(8, INPUT_BANDWIDTH_HZ, fs=RATE, output="sos")
    return sosfilt(sos, x)


def scale_to_rms(x, dbfs):
    rms = np.sqrt(np.mean(x ** 2))
    return x * (10 ** (dbfs / 20) / max(rms, 1e-12))


def plan(split, seconds):
    """The list of (kind, seed, level) segments of one split."""
    base_seed = {"train": 1, "test": 900001}[split]
    rng = np.random.default_rng(base_seed)
    count = int(round(seconds / SEGMENT_SECONDS))
    kinds = []
    for i in range(count):
        r = i % 10
        kinds.append("guitar" if r < 6 else "pluck" if r < 8 else "sweep" if r == 8 else "noise")
    segs = []
    for i, kind in enumerate(kinds):
        level = float(rng.uniform(*LEVEL_RANGE_DBFS))
        segs.append((kind, base_seed * 1000 + i, level))
    return segs


def run_segment(args):
    kind, seed, level = args
    x = scale_to_rms(band_limit(make_segment(kind, seed)), level)
    peak = np.max(np.abs(x))
    if peak > 2.0:   # the largest peak the plug-in can present: full scale, drive 0.5, +12 dB trim
        x *= 2.0 / peak
    ys = {s: circuit.simulate(x, s, rate=RATE) for s in circuit.SETTINGS}
    return x, ys


def build_split(segs, jobs):
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(run_segment, segs))
    data = {"x": np.stack([r[0] for r in results]).astype(np.float32)}
    for s in circuit.SETTINGS:
        data[s] = np.stack([r[1][s] for r in results]).astype(np.float32)
    data["level_dbfs"] = np.array([lv for _, _, lv in segs], dtype=np.float32)
    data["kind"] = np.array([k for k, _, _ in segs])
    return data


def reference_excerpt():
    """Guitar only, at the reference level; used for the gain of each setting."""
    x = np.concatenate([render_guitar(777001 + i, SEGMENT_SECONDS) for i in range(2)])
    return scale_to_rms(band_limit(x), REFERENCE_RMS_DBFS)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--train-seconds", type=float, default=300)
    ap.add_argument("--test-seconds", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--rate", type=int, default=circuit.AUDIO_RATE,
                    help="the network rate the data is made for (the same material, rendered and simulated there)")
    a = ap.parse_args()
    global RATE
    RATE = a.rate
    os.makedirs(a.out, exist_ok=True)
    circuit.build_simulator()
    t0 = time.time()
    for split, secs in (("test", a.test_seconds), ("train", a.train_seconds)):
        d = build_split(plan(split, secs), a.jobs)
        np.savez(os.path.join(a.out, f"{split}.npz"), **d)
        print(f"{split}: {d['x'].shape[0]} segments of {SEGMENT_SECONDS} s, {time.time() - t0:.0f} s so far",
              flush=True)
    xr = reference_excerpt()
    ref = {"x": xr.astype(np.float32)}
    for s in circuit.SETTINGS:
        ref[s] = circuit.simulate(xr, s, rate=RATE).astype(np.float32)
    np.savez(os.path.join(a.out, "reference.npz"), **ref)
    for s in circuit.SETTINGS:
        g = 20 * np.log10(np.sqrt(np.mean(ref[s].astype(np.float64) ** 2)) / np.sqrt(np.mean(xr ** 2)))
        print(f"gain at reference level {s}: {g:+.2f} dB")
    print(f"data done in {time.time() - t0:.0f} s")


if __name__ == "__main__":
    main()
