#!/usr/bin/python3
"""Renders settings of Quorvex through quorvex-render and measures what a player hears of them.

  measure.py RENDERER IN.wav [--bank factory.json] [--set ID=VALUE ...] [--keep DIR]

With --bank, every preset of the factory bank is rendered with exactly its values; otherwise one
rendering with the --set values. For each it prints one line:

  level   RMS of the whole clip against the input's, in dB (0 = as loud as the DI);
  peak    peak against the input's peak, in dB;
  crest   peak-to-RMS ratio in dB (the input's is printed first: lower = more compressed);
  centroid  spectral centroid in Hz (brighter settings have a higher one);
  low/high  energy below 250 Hz and above 3 kHz, in dB against the whole (tone balance).

Only the first channel is measured (the demo DI is mono; the plug-in runs both channels alike).
"""
import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import scipy.io.wavfile


def read(path):
    rate, data = scipy.io.wavfile.read(path)
    data = np.asarray(data, dtype=np.float64)
    if data.dtype.kind == "i" or np.abs(data).max() > 4:
        data /= 32768.0
    data = data.reshape(len(data), -1)[:, 0]
    return rate, data


def db(x):
    return 20 * np.log10(max(x, 1e-12))


def measure(rate, audio):
    rms = np.sqrt(np.mean(audio ** 2))
    peak = np.max(np.abs(audio))
    spectrum = np.abs(np.fft.rfft(audio)) ** 2
    freqs = np.fft.rfftfreq(len(audio), 1 / rate)
    total = spectrum.sum()
    return {
        "rms": rms,
        "peak": peak,
        "crest": db(peak / rms),
        "centroid": float((freqs * spectrum).sum() / total),
        "low": 10 * np.log10(spectrum[freqs < 250].sum() / total),
        "high": 10 * np.log10(spectrum[freqs > 3000].sum() / total),
    }


def render(renderer, source, target, values):
    command = [renderer, str(source), str(target)]
    for key, value in values.items():
        command += ["--set", f"{key}={value}"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return read(target)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("renderer")
    parser.add_argument("input")
    parser.add_argument("--bank")
    parser.add_argument("--set", action="append", default=[])
    parser.add_argument("--keep", help="keep the renderings in this folder")
    args = parser.parse_args()

    rate, dry = read(args.input)
    reference = measure(rate, dry)
    print(f"{'input':28s} level   0.0 dB  peak   0.0 dB  crest {reference['crest']:5.1f} dB  "
          f"centroid {reference['centroid']:6.0f} Hz  low {reference['low']:6.1f}  high {reference['high']:6.1f}")

    if args.bank:
        bank = json.loads(Path(args.bank).read_text())
        cases = [(p["name"], p["values"]) for p in bank["presets"]]
    else:
        cases = [(" ".join(args.set) or "defaults", dict(s.split("=", 1) for s in args.set))]

    folder = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="quorvex-measure-"))
    folder.mkdir(parents=True, exist_ok=True)
    for index, (name, values) in enumerate(cases):
        _, wet = render(args.renderer, args.input, folder / f"{index:02d}.wav", values)
        m = measure(rate, wet)
        print(f"{name[:28]:28s} level {db(m['rms'] / reference['rms']):5.1f} dB  peak {db(m['peak'] / reference['peak']):5.1f} dB  "
              f"crest {m['crest']:5.1f} dB  centroid {m['centroid']:6.0f} Hz  low {m['low']:6.1f}  high {m['high']:6.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
