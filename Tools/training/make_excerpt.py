"""Writes the short held-out excerpt that the model-quality test (Tests/ModelQualityTests.cpp) runs
the embedded models on, and records each model's ESR on it.

The excerpt: four quarter-second pieces of held-out guitar at -46 (the reference level), -36,
-28 and -22 dBFS RMS at the network input, one second at 96 kHz, and the circuit's output for each
switch setting. Samples are stored as 16-bit integers with one float scale per signal (the test
multiplies in single precision, as done here), so the files stay small.

usage: make_excerpt.py [--runner PATH]   (run it again whenever the embedded models change)
"""
import argparse
import json
import os
import subprocess
import tempfile

import numpy as np

import circuit
import evaluate

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "Tests", "data", "models"))
PIECE_LEVELS_DBFS = (-46.0, -36.0, -28.0, -22.0)
PIECE_SECONDS = 0.25


def quantise(x):
    """int16 samples and a float32 scale with x ~= float32(int16) * scale."""
    scale = np.float32(np.max(np.abs(x)) / 32000.0)
    q = np.clip(np.round(x / scale), -32767, 32767).astype(np.int16)
    return q, scale


def dequantise(q, scale):
    return q.astype(np.float32) * np.float32(scale)


def loudest_window(x, n):
    c = np.concatenate([[0.0], np.cumsum(x.astype(np.float64) ** 2)])
    energy = c[n:] - c[:-n]
    start = int(np.argmax(energy))
    return x[start:start + n].astype(np.float64)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner")
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    a = ap.parse_args()
    runner = a.runner or evaluate.find_runner()
    test = np.load(os.path.join(a.data, "test.npz"))
    guitar = [i for i, k in enumerate(test["kind"]) if k == "guitar"]
    n = int(PIECE_SECONDS * circuit.AUDIO_RATE)
    pieces = []
    for i, level in zip(guitar, PIECE_LEVELS_DBFS):
        w = loudest_window(test["x"][i], n)
        w *= 10 ** (level / 20) / np.sqrt(np.mean(w ** 2))
        pieces.append(w)
    x = np.concatenate(pieces)
    qx, sx = quantise(x)
    x = dequantise(qx, sx)

    os.makedirs(OUT_DIR, exist_ok=True)
    qx.tofile(os.path.join(OUT_DIR, "input.i16"))
    manifest = {"sample_rate_hz": circuit.AUDIO_RATE, "samples": int(len(x)), "input_file": "input.i16",
                "input_scale": float(sx), "piece_levels_dbfs": list(PIECE_LEVELS_DBFS), "models": {}}
    with tempfile.TemporaryDirectory() as tmp:
        for s in circuit.SETTINGS:
            y = circuit.simulate(x.astype(np.float64), s)
            qy, sy = quantise(y)
            qy.tofile(os.path.join(OUT_DIR, f"circuit_{s}.i16"))
            y = dequantise(qy, sy).astype(np.float64)
            model = os.path.join(evaluate.ROOT, "Resources", "models", f"model_{s}.json")
            rt = evaluate.run_rtlstm(runner, model, [x])[0]
            esr = evaluate.esr(rt, y)
            manifest["models"][f"model_{s}"] = {"circuit_file": f"circuit_{s}.i16", "circuit_scale": float(sy),
                                                "recorded_esr": esr}
            print(f"model_{s}: ESR on the excerpt {esr:.5f}")
    with open(os.path.join(OUT_DIR, "excerpt.json"), "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
