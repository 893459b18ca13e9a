"""How loud each setting plays through the plug-in's gain law, from the circuit alone.

The plug-in feeds the network the input times drive = driveKnob x 0.5 (0.05 to 0.5; the default
knob 0.1 gives 0.05) and, with auto gain on, multiplies the network's output by
0.5 / drive^0.7 and by the model's level offset (Resources/models/model_levels.def). With the
circuit in place of the network, the output level relative to the input is then

    level(knob) = 20 log10(RMS(circuit(drive x)) / RMS(x)) + 20 log10(0.5 / drive^0.7) + offset

(the chain's 20 Hz and 15-20 kHz one-poles and post filters leave a guitar's level within a few
hundredths of a dB). The material is a real DI guitar recording (Resources/demo/demo_di.wav) at
-20 dBFS RMS.

For each setting and knob position this prints the level, the largest drop of the level as the
knob turns up (the level at a knob position minus the loudest level at any lower position), and
the distortion: the share of the output's energy that is not coherent with the input (1 - the
magnitude-squared coherence, weighted by the output's spectrum), in dB; -40 dB is clean, -10 dB
is a heavy drive.

With --render PATH (build/Tools/render/quorvex-render) the same is measured on the real plug-in
instead: the DI guitar at its own rate (48 kHz, so the 96 kHz networks run) and at 44.1 kHz (the
88.2 kHz networks), rendered at every setting and knob position with the defaults otherwise.

usage: unity.py [--knobs 0.1,0.2,...] [--settings base,z,ovd,ovd_z] [--jobs N] [--render PATH]
"""
import argparse
import os
import subprocess
import tempfile
from concurrent.futures import ProcessPoolExecutor
from fractions import Fraction


import numpy as np
from scipy.io import wavfile
from scipy.signal import csd, resample_poly, welch

import circuit
import levels

HERE = os.path.dirname(os.path.abspath(__file__))
DI_GUITAR = os.path.normpath(os.path.join(HERE, "..", "..", "Resources", "demo", "demo_di.wav"))
INPUT_RMS_DBFS = -20.0
DEFAULT_KNOB = 0.1
KNOBS = (0.1, 0.2, 0.3, 0.5, 0.7, 1.0)


def di_guitar(rate=circuit.AUDIO_RATE, rms_dbfs=INPUT_RMS_DBFS):
    """The DI guitar recording at `rate`, scaled to rms_dbfs."""
    file_rate, audio = wavfile.read(DI_GUITAR)
    x = audio.astype(np.float64) / (32768.0 if audio.dtype == np.int16 else 1.0)
    if x.ndim == 2:
        x = x.mean(axis=1)
    r = Fraction(int(rate), int(file_rate))
    x = resample_poly(x, r.numerator, r.denominator)
    return x * (10 ** (rms_dbfs / 20) / np.sqrt(np.mean(x ** 2)))


def drive_of(knob):
    return knob * 0.5


def auto_gain_db(drive):
    return 20 * np.log10(0.5 / max(drive, 0.05) ** 0.7)


def chain_level_db(x, y, setting, drive, offset_db=None):
    """Output level relative to the input x when the network (here: the circuit) gives y for drive x."""
    offset = levels.OFFSET_DB[setting] if offset_db is None else offset_db
    return (20 * np.log10(np.sqrt(np.mean(y ** 2)) / np.sqrt(np.mean(x ** 2)))
            + auto_gain_db(drive) + offset)


def distortion_db(x, y, rate=circuit.AUDIO_RATE):
    f, pxy = csd(x, y, fs=rate, nperseg=8192)
    _, pxx = welch(x, fs=rate, nperseg=8192)
    _, pyy = welch(y, fs=rate, nperseg=8192)
    coherence = np.abs(pxy) ** 2 / (pxx * pyy + 1e-300)
    return 10 * np.log10(np.sum(pyy * (1 - coherence)) / np.sum(pyy) + 1e-12)


def largest_drop_db(levels_by_knob):
    return min(lv - max(levels_by_knob[:j + 1]) for j, lv in enumerate(levels_by_knob))


def _measure(args):
    x, setting, knob, components = args
    drive = drive_of(knob)
    y = circuit.simulate(x * drive, setting, components)
    return chain_level_db(x, y, setting, drive), distortion_db(x * drive, y)


def measure(settings=circuit.SETTINGS, knobs=KNOBS, components=None, jobs=4, x=None):
    """{setting: [(knob, level dB, distortion dB)]} on the DI guitar."""
    x = di_guitar() if x is None else x
    work = [(x, s, k, components) for s in settings for k in knobs]
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(_measure, work))
    out = {}
    for (_, s, k, _), (lv, dist) in zip(work, results):
        out.setdefault(s, []).append((k, lv, dist))
    return out


SWITCHES = {"base": ("off", "off"), "z": ("off", "on"), "ovd": ("on", "off"), "ovd_z": ("on", "on")}


def render_levels(renderer, settings, knobs, rate):
    """{setting: [(knob, level dB re input)]} of the plug-in itself on the DI guitar at `rate`."""
    x = di_guitar(rate)
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
        wavfile.write(src, rate, x.astype(np.float32))
        x = wavfile.read(src)[1].astype(np.float64)
        for s in settings:
            ovd, z = SWITCHES[s]
            for k in knobs:
                subprocess.run([renderer, src, dst, "--set", f"OVDButton={ovd}", "--set", f"ZButton={z}",
                                "--set", f"driveKnob={k}"], check=True, stdout=subprocess.DEVNULL)
                y = wavfile.read(dst)[1].astype(np.float64)
                level = 20 * np.log10(np.sqrt(np.mean(y ** 2)) / np.sqrt(np.mean(x ** 2)))
                out.setdefault(s, []).append((k, level, float("nan")))
    return out


def report(result, knobs, title):
    print(f"{title}; level re input (dB) at knob " + " ".join(f"{k:g}" for k in knobs))
    for s, rows in result.items():
        lv = [r[1] for r in rows]
        line = (f"{s:6s} level " + " ".join(f"{v:+6.2f}" for v in lv)
                + f"   largest drop {largest_drop_db(lv):+.2f}")
        if not np.isnan(rows[0][2]):
            line += "   distortion " + " ".join(f"{r[2]:+4.0f}" for r in rows)
        print(line)
    at_default = [rows[0][1] for rows in result.values()]
    print(f"at knob {knobs[0]:g}: spread {max(at_default) - min(at_default):.2f} dB, "
          f"farthest from the input {max(abs(v) for v in at_default):.2f} dB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--knobs", default=",".join(str(k) for k in KNOBS))
    ap.add_argument("--settings", default=",".join(circuit.SETTINGS))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--render", metavar="PATH", help="measure the plug-in (quorvex-render) instead of the circuit")
    a = ap.parse_args()
    knobs = tuple(float(k) for k in a.knobs.split(","))
    settings = tuple(a.settings.split(","))
    if a.render:
        for rate in (48000, 44100):
            report(render_levels(a.render, settings, knobs, rate), knobs,
                   f"quorvex-render at {rate} Hz, DI guitar at {INPUT_RMS_DBFS} dBFS RMS, auto gain on")
        return
    report(measure(settings, knobs, jobs=a.jobs), knobs,
           f"circuit, DI guitar at {INPUT_RMS_DBFS} dBFS RMS, auto gain on")


if __name__ == "__main__":
    main()
