"""Writes the golden figures of the plug-in's sound (Tests/data/golden/tone.json) from the circuit.

For each host configuration (host rate, Ultra), and so for each rate the networks run at (88.2,
96, 176.4 and 192 kHz), and for each Overdrive x Impedance setting: the output gain and three band
levels of a fixed strummed-chord input at -20 dBFS RMS through the whole chain at its default
settings (drive 0.1, auto gain on, fully wet, one-poles at 20 Hz / 20 kHz). ToneTests.cpp plays
the same input through the real processor and compares.

The band edges: a logarithmic sine sweep (10 Hz to 20 kHz, -20 dBFS RMS) through the same chain,
measured in the 31.5 Hz and 16 kHz octave bands, where the post high-pass and the post low-pass
shape the sound. There the networks are as far from the circuit as the filters' own faults move
the level (they leave out the circuit's 16 Hz roll-off: up to +0.84 dB in the 31.5 Hz band, more
than a post high-pass moved from 20 to 25 Hz takes away), so these figures are checked twice:
against the circuit within the network's error as above, and against the same chain with the
network (netref.py) in place of the circuit within NETWORK_MARGIN_DB, which only a fault of the
chain around the network can exceed.

Where the expected figures come from: the chain's fixed linear parts (drive, one-pole high- and
low-pass, the 20 Hz post high-pass and the 15 or 20 kHz post low-pass, auto gain and the level
offset read from Resources/models/model_levels.def) applied here with scipy, and the reference
circuit (circuit.py, simulated at 4 x 96 kHz) in place of the network. Nothing of the plug-in runs.

The tolerance of each figure comes from the measured network error: the same chain with the
network instead of the circuit (netref.py: the embedded model texts in double precision, chosen
and rate-corrected as the plug-in does) gives an error-to-signal ratio ESR over the figure's band;
a level can then be off by at most -20 log10(1 - sqrt(ESR)) dB (triangle inequality), to which
MARGIN_DB is added for what the reference does not model (the oversampler's pass-band ripple, float
arithmetic).

Rerun whenever a model, a level offset or the chain's fixed filters change:
  /usr/bin/python3 golden.py            (about two minutes)
"""
import argparse
import json
import os
from fractions import Fraction

import numpy as np
from scipy.signal import butter, lfilter, resample_poly, sosfilt

import circuit
import levels
import netref

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
OUT = os.path.join(ROOT, "Tests", "data", "golden", "tone.json")

# (host rate, ultra): the networks run at 88.2, 96, 176.4 and 192 kHz, oversampled and not
CONFIGS = ((44100, False), (48000, False), (44100, True), (48000, True), (96000, False), (192000, False))
TRAINED_RATES = (96000, 88200)        # highest first, as the plug-in's model table
BANDS_HZ = ((60.0, 500.0), (2500.0, 5000.0), (5000.0, 10000.0))
MARGIN_DB = 0.15
# the band edges: the 31.5 Hz and 16 kHz octave bands (nominal limits), and how far the plug-in's
# chain may be from the reference chain with the same network (its oversampler against
# resample_poly, float arithmetic: measured at most 0.03 dB on these figures)
EDGE_BANDS_HZ = ((22.4, 45.0), (11200.0, 22400.0))
NETWORK_MARGIN_DB = 0.1

# the fixed input (ToneTests.cpp makes the same)
INPUT_RMS_DBFS = -20.0
SIGNAL_SECONDS, TAIL_SECONDS = 1.5, 0.2
CHORD_HZ = (82.41, 123.47, 164.81, 207.65, 246.94, 329.63)
HIGHEST_PARTIAL_HZ = 10000.0
SWEEP_HZ = (10.0, 20000.0)
SWEEP_SECONDS, SWEEP_FADE_SECONDS = 2.0, 0.01
SETTLE_SECONDS = 0.1

# the chain's defaults
DRIVE = 0.1 * 0.5
HIGH_PASS_HZ, LOW_PASS_HZ = 20.0, 20000.0
POST_HIGH_PASS_HZ = 20.0
POST_LOW_PASS_ULTRA_HZ, POST_LOW_PASS_NORMAL_HZ = 20000.0, 15000.0
AUTO_GAIN = float(np.float32(0.5) / np.float32(np.float32(0.05) ** np.float32(0.7)))


def chord(rate):
    """Six strummed strings with decaying partials up to HIGHEST_PARTIAL_HZ, at -20 dBFS RMS over
    the signal, then silence."""
    n_signal = int(round(SIGNAL_SECONDS * rate))
    t = np.arange(n_signal) / rate
    x = np.zeros(n_signal)
    for string, f0 in enumerate(CHORD_HZ):
        onset = 0.010 + 0.015 * string
        tau = np.maximum(t - onset, 0.0)
        attack = 1.0 - np.exp(-tau / 0.002)
        k = 1
        while k * f0 < HIGHEST_PARTIAL_HZ:
            x += (attack * np.exp(-tau * (2.0 + 0.5 * k)) / k
                  * np.sin(2 * np.pi * k * f0 * tau + 0.9 * k + 1.3 * string))
            k += 1
    x *= 10 ** (INPUT_RMS_DBFS / 20) / np.sqrt(np.mean(x ** 2))
    return np.concatenate([x, np.zeros(int(round(TAIL_SECONDS * rate)))])


def sweep(rate):
    """A logarithmic sine sweep over SWEEP_HZ with raised-cosine fades at both ends, at -20 dBFS RMS
    over the signal, then silence."""
    n_signal = int(round(SWEEP_SECONDS * rate))
    t = np.arange(n_signal) / rate
    span = np.log(SWEEP_HZ[1] / SWEEP_HZ[0])
    x = np.sin(2 * np.pi * SWEEP_HZ[0] * SWEEP_SECONDS / span * (np.exp(t / SWEEP_SECONDS * span) - 1.0))
    n_fade = int(round(SWEEP_FADE_SECONDS * rate))
    fade = 0.5 - 0.5 * np.cos(np.pi * np.arange(n_fade) / n_fade)
    x[:n_fade] *= fade
    x[n_signal - n_fade:] *= fade[::-1]
    x *= 10 ** (INPUT_RMS_DBFS / 20) / np.sqrt(np.mean(x ** 2))
    return np.concatenate([x, np.zeros(int(round(TAIL_SECONDS * rate)))])


def resample(x, from_rate, to_rate):
    if from_rate == to_rate:
        return x
    r = Fraction(int(to_rate), int(from_rate))
    return resample_poly(x, r.numerator, r.denominator)


def network_rate(rate, ultra):
    return rate * ((4 if ultra else 2) if rate in (44100, 48000) else 1)


def trained_rate_for(rate):
    """The highest trained rate not above the network rate (the lowest below them all)."""
    fitting = [r for r in TRAINED_RATES if r <= rate]
    return fitting[0] if fitting else TRAINED_RATES[-1]


def front(x, rate):
    lp = min(LOW_PASS_HZ, 0.49 * rate)
    y = x * DRIVE
    b, a = butter(1, HIGH_PASS_HZ, "high", fs=rate)
    y = lfilter(b, a, y)
    b, a = butter(1, lp, "low", fs=rate)
    return lfilter(b, a, y)


def back(y, rate, ultra, setting):
    post_lp = POST_LOW_PASS_NORMAL_HZ if (rate < 88200 and not ultra) else POST_LOW_PASS_ULTRA_HZ
    y = sosfilt(butter(2, POST_HIGH_PASS_HZ, "high", fs=rate, output="sos"), y)
    y = sosfilt(butter(2, min(post_lp, 0.49 * rate), "low", fs=rate, output="sos"), y)
    return y * AUTO_GAIN * 10 ** (levels.OFFSET_DB[setting] / 20)


def spectrum_energy(x, rate, band):
    """Energy of x's one-sided spectrum (zero-padded to a power of two) in [lo, hi) Hz, the whole
    spectrum for band None."""
    size = 1 << int(np.ceil(np.log2(len(x))))
    spectrum = np.abs(np.fft.rfft(x, n=size)) ** 2
    if band is None:
        return float(np.sum(spectrum))
    f = np.fft.rfftfreq(size, 1.0 / rate)
    return float(np.sum(spectrum[(f >= band[0]) & (f < band[1])]))


def figures(x, y, rate):
    total_in = spectrum_energy(x, rate, None)
    gain = 10 * np.log10(np.sum(y ** 2) / np.sum(x ** 2))
    return [gain] + band_levels(x, y, rate, BANDS_HZ)


def band_levels(x, y, rate, bands):
    """Energy of y in each band relative to the whole of x, in dB."""
    total_in = spectrum_energy(x, rate, None)
    return [10 * np.log10(spectrum_energy(y, rate, b) / total_in) for b in bands]


def band_esr(y, reference, rate, bands=(None,) + BANDS_HZ):
    """ESR of y against reference over each band (None: the whole spectrum, for the gain)."""
    return [spectrum_energy(y - reference, rate, b) / spectrum_energy(reference, rate, b) for b in bands]


def tolerance_db(esr):
    root = min(np.sqrt(esr), 0.9)
    return -20 * np.log10(1 - root) + MARGIN_DB


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=OUT)
    ap.add_argument("--before", action="store_true",
                    help="print what the 96 kHz networks run as they are at every rate give (the plug-in "
                         "before rate matching) and write nothing")
    a = ap.parse_args()
    models = os.path.join(ROOT, "Resources", "models")
    networks = {}
    for s in circuit.SETTINGS:
        networks[(s, 96000)] = netref.load(os.path.join(models, f"model_{s}.json"))
        networks[(s, 88200)] = netref.load(os.path.join(models, f"model_{s}_88200.json"))

    # the circuit runs at 96 kHz (4 x 96 kHz inside) on the host-rate chain's input, once per host
    # rate and input
    circuit_out = {}

    def circuit_at(rate, setting, name, fx):
        if (rate, setting, name) not in circuit_out:
            circuit_out[(rate, setting, name)] = resample(circuit.simulate(resample(fx, rate, 96000), setting),
                                                          96000, rate)
        return circuit_out[(rate, setting, name)]

    def network_at(rate, setting, fx, net_rate, trained, settle=False):
        # settle: from the state the network holds after silence, as in the plug-in (which ToneTests
        # feeds a second of silence first) rather than from zero state, whose transient alone moves
        # the OVD+Z network's 16 kHz band by up to 0.18 dB
        lead = int(SETTLE_SECONDS * net_rate) if settle else 0
        net_in = np.concatenate([np.zeros(lead), resample(fx, rate, net_rate)])
        out = netref.run(networks[(setting, trained)], net_in, 1.0 if a.before else net_rate / trained)
        return resample(out[lead:], net_rate, rate)

    result = {"input": {"rms_dbfs": INPUT_RMS_DBFS, "signal_seconds": SIGNAL_SECONDS,
                        "tail_seconds": TAIL_SECONDS, "chord_hz": CHORD_HZ,
                        "highest_partial_hz": HIGHEST_PARTIAL_HZ},
              "bands_hz": BANDS_HZ, "figures": ["gain_db"] + [f"band_{lo:g}_{hi:g}_db" for lo, hi in BANDS_HZ],
              "edges": {"input": {"rms_dbfs": INPUT_RMS_DBFS, "sweep_hz": SWEEP_HZ,
                                  "signal_seconds": SWEEP_SECONDS, "fade_seconds": SWEEP_FADE_SECONDS,
                                  "tail_seconds": TAIL_SECONDS},
                        "bands_hz": EDGE_BANDS_HZ,
                        "figures": [f"band_{lo:g}_{hi:g}_db" for lo, hi in EDGE_BANDS_HZ],
                        "network_tolerance_db": NETWORK_MARGIN_DB},
              "configs": []}

    def record(expected, measured, esrs):
        return {"expected": [round(v, 3) for v in expected],
                "tolerance": [round(tolerance_db(e), 3) for e in esrs],
                "network": [round(v, 3) for v in measured],
                "network_esr": [float(f"{e:.3g}") for e in esrs]}

    def show(label, expected, measured, esrs):
        return (f"{label} expected {' '.join(f'{v:+7.2f}' for v in expected)}  network "
                f"{' '.join(f'{v:+7.2f}' for v in measured)}  tol {' '.join(f'{tolerance_db(e):.2f}' for e in esrs)}")

    for rate, ultra in CONFIGS:
        x, x_edges = chord(rate), sweep(rate)
        fx, fx_edges = front(x, rate), front(x_edges, rate)
        net_rate = network_rate(rate, ultra)
        trained = 96000 if a.before else trained_rate_for(net_rate)
        settings = {}
        for s in circuit.SETTINGS:
            reference = back(circuit_at(rate, s, "chord", fx), rate, ultra, s)
            network = back(network_at(rate, s, fx, net_rate, trained), rate, ultra, s)
            expected, measured = figures(x, reference, rate), figures(x, network, rate)
            esrs = band_esr(network, reference, rate)

            reference = back(circuit_at(rate, s, "sweep", fx_edges), rate, ultra, s)
            network = back(network_at(rate, s, fx_edges, net_rate, trained, settle=True), rate, ultra, s)
            edges_expected = band_levels(x_edges, reference, rate, EDGE_BANDS_HZ)
            edges_measured = band_levels(x_edges, network, rate, EDGE_BANDS_HZ)
            edges_esrs = band_esr(network, reference, rate, EDGE_BANDS_HZ)

            settings[s] = record(expected, measured, esrs)
            settings[s]["edges"] = record(edges_expected, edges_measured, edges_esrs)
            print(f"{rate:6d} {'ultra ' if ultra else 'normal'} net {net_rate / 1000:5.1f} kHz {s:6s} "
                  + show("", expected, measured, esrs) + show(" | edges", edges_expected, edges_measured, edges_esrs),
                  flush=True)
        result["configs"].append({"rate": rate, "ultra": ultra, "network_rate": net_rate,
                                  "trained_rate": trained, "settings": settings})
    if a.before:
        return
    os.makedirs(os.path.dirname(a.out), exist_ok=True)
    with open(a.out, "w") as f:
        json.dump(result, f, indent=1)
        f.write("\n")
    print(f"wrote {a.out}")


if __name__ == "__main__":
    main()
