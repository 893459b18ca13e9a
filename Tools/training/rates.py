"""Network against circuit at every rate the networks run at (88.2, 96, 176.4, 192 kHz).

Held-out guitar (fluidsynth, a seed no training segment uses) at -36 dBFS RMS at the network
input, rendered at 96 kHz and resampled to each rate; the circuit simulated at that rate (4x inside).
Two ways of running the embedded networks (netref.py, double precision):
  plain 96k: the 96 kHz network run as it is at every rate (the plug-in before rate matching);
  plug-in:   the plug-in's choice, golden.trained_rate_for (the 88.2 kHz networks at 88.2 kHz, the
             96 kHz ones above with the state delayed by the rate ratio).
Prints the ESR of each against the circuit.

usage: rates.py [--seconds S] [--level DBFS]
"""
import argparse
import os

import numpy as np

import circuit
import data
import golden
import netref

NETWORK_RATES = (88200, 96000, 176400, 192000)


def esr(pred, target):
    return float(np.sum((pred - target) ** 2) / np.sum(target ** 2))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--level", type=float, default=-36.0)
    a = ap.parse_args()
    models = os.path.join(golden.ROOT, "Resources", "models")
    guitar96 = data.render_guitar(777003, a.seconds)
    print(f"guitar {a.seconds:g} s at {a.level:g} dBFS RMS at the network input; ESR against the circuit")
    print(f"{'rate':>8s} {'setting':7s} {'plain 96k':>10s} {'plug-in':>10s}  (network, ratio)")
    for rate in NETWORK_RATES:
        x = golden.resample(guitar96, 96000, rate)
        data.RATE = rate
        x = data.scale_to_rms(data.band_limit(x), a.level)
        trained = golden.trained_rate_for(rate)
        for s in circuit.SETTINGS:
            y = circuit.simulate(x, s, rate=rate)
            plain = netref.run(netref.load(os.path.join(models, f"model_{s}.json")), x, 1.0)
            name = f"model_{s}.json" if trained == 96000 else f"model_{s}_{trained}.json"
            chosen = netref.run(netref.load(os.path.join(models, name)), x, rate / trained)
            print(f"{rate / 1000:8.1f} {s:7s} {esr(plain, y):10.5f} {esr(chosen, y):10.5f}  ({name}, {rate / trained:.4f})",
                  flush=True)


if __name__ == "__main__":
    main()
