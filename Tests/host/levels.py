#!/usr/bin/python3
"""Test signals and level checks for the host scripts.

  levels.py signal OUT.wav [--seconds S] [--rate R]
      A steady stereo test tone (220 Hz left, 330 Hz right, -12 dBFS peak), 32-bit float.

  levels.py compare RECORDING.wav REFERENCE.wav [--tolerance-db DB]
      The steady level of each channel of a real-time recording against a reference rendering of
      the same input. A recording has silence around the signal and an unknown start, so each
      level is the median RMS of the windows that carry signal. Fails on silence, on a channel
      count mismatch and on a level off by more than the tolerance.
"""
import argparse
import sys
import warnings

import numpy as np
import scipy.io.wavfile

WINDOW = 2048


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
        rate, data = scipy.io.wavfile.read(path)
    data = np.asarray(data, dtype=np.float64)
    return rate, data.reshape(len(data), -1)


def steady_levels_db(audio):
    """Median window RMS (dBFS) of the windows within 20 dB of the loudest, per channel."""
    levels = []
    for channel in audio.T:
        usable = len(channel) // WINDOW * WINDOW
        if usable == 0:
            levels.append(-np.inf)
            continue
        rms = np.sqrt(np.mean(channel[:usable].reshape(-1, WINDOW) ** 2, axis=1))
        loud = rms[rms >= rms.max() * 0.1]
        level = np.median(loud) if loud.size and rms.max() > 0 else 0.0
        levels.append(20 * np.log10(level) if level > 0 else -np.inf)
    return levels


def make_signal(args):
    t = np.arange(int(args.seconds * args.rate)) / args.rate
    peak = 10 ** (-12 / 20)
    tone = np.stack([peak * np.sin(2 * np.pi * 220 * t), peak * np.sin(2 * np.pi * 330 * t)], axis=1)
    scipy.io.wavfile.write(args.out, args.rate, tone.astype(np.float32))
    return 0


def compare(args):
    rec_rate, recording = read(args.recording)
    ref_rate, reference = read(args.reference)
    if rec_rate != ref_rate or recording.shape[1] != reference.shape[1]:
        print(f"FAIL recording is {rec_rate} Hz x {recording.shape[1]}, reference {ref_rate} Hz x {reference.shape[1]}")
        return 1

    failed = False
    peak = np.abs(recording).max() if recording.size else 0.0
    if not peak > 1e-3:
        print(f"FAIL the recording is silent (peak {peak:.2e})")
        failed = True

    for ch, (got, want) in enumerate(zip(steady_levels_db(recording), steady_levels_db(reference))):
        ok = np.isfinite(got) and np.isfinite(want) and abs(got - want) <= args.tolerance_db
        print(f"{'ok  ' if ok else 'FAIL'} channel {ch + 1}: recorded {got:.2f} dBFS, rendered {want:.2f} dBFS")
        failed |= not ok
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    signal = sub.add_parser("signal")
    signal.add_argument("out")
    signal.add_argument("--seconds", type=float, default=2.0)
    signal.add_argument("--rate", type=int, default=44100)
    level = sub.add_parser("compare")
    level.add_argument("recording")
    level.add_argument("reference")
    level.add_argument("--tolerance-db", type=float, default=1.0)
    args = parser.parse_args()
    return make_signal(args) if args.command == "signal" else compare(args)


if __name__ == "__main__":
    sys.exit(main())
