#!/usr/bin/python3
"""Draws the demo sheet: the input clip and each model setting's render, waveform beside spectrum.

    /usr/bin/python3 Tools/demo/sheet.py OUT.png input.wav "Label=render.wav" ...
"""
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from scipy.io import wavfile
from scipy.signal import welch


def read_wav(path):
    """First channel as float64 in [-1, 1]: 16-bit PCM (the clip) or 32-bit float (our renders)."""
    rate, x = wavfile.read(path)
    if x.dtype == np.int16:
        x = x / 32768.0
    x = np.asarray(x, dtype=np.float64)
    return rate, x.reshape(len(x), -1)[:, 0]


def db(v):
    return 20 * np.log10(max(v, 1e-12))


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    out_png, input_wav, renders = sys.argv[1], sys.argv[2], sys.argv[3:]
    rows = [("Input (DI)", input_wav)] + [tuple(r.split("=", 1)) for r in renders]
    colours = ["#8a8f98", "#e0a040", "#d0603a", "#c03a3a", "#9a2a50"]

    fig, axes = plt.subplots(len(rows), 2, figsize=(14, 2.3 * len(rows)),
                             gridspec_kw={"width_ratios": [2.2, 1]}, facecolor="#1c1d21")
    for k, (label, path) in enumerate(rows):
        rate, x = read_wav(path)
        t = np.arange(len(x)) / rate
        rms, peak = np.sqrt(np.mean(x ** 2)), np.max(np.abs(x))
        wave_ax, spec_ax = axes[k]
        for ax in (wave_ax, spec_ax):
            ax.set_facecolor("#26282d")
            ax.tick_params(colors="#c8c8c8", labelsize=8)
            for s in ax.spines.values():
                s.set_color("#55585f")
        wave_ax.plot(t, x, lw=0.25, color=colours[k % len(colours)])
        wave_ax.set_xlim(0, t[-1])
        wave_ax.set_ylim(-1, 1)
        wave_ax.set_title(f"{label}   RMS {db(rms):.1f} dBFS, peak {db(peak):.1f} dBFS",
                          color="#eeeeee", fontsize=10, loc="left")
        f, p = welch(x, fs=rate, nperseg=4096)
        spec_ax.semilogx(f[1:], 10 * np.log10(p[1:] + 1e-20), lw=0.8, color=colours[k % len(colours)])
        spec_ax.set_xlim(20, rate / 2)
        spec_ax.set_ylim(-160, -20)
        spec_ax.grid(True, which="both", color="#3a3d44", lw=0.4)
        if k == len(rows) - 1:
            wave_ax.set_xlabel("seconds", color="#c8c8c8")
            spec_ax.set_xlabel("Hz", color="#c8c8c8")
        spec_ax.set_ylabel("dB/Hz", color="#c8c8c8", fontsize=8)
    fig.suptitle("Quorvex demo: the four model settings (Overdrive x Impedance)", color="#ffffff", fontsize=13)
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    fig.savefig(out_png, dpi=90, facecolor=fig.get_facecolor())


if __name__ == "__main__":
    main()
