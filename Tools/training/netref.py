"""An independent float64 implementation of the plug-in's network, for the tools that compare it
with the circuit at every rate it runs at (rates.py, golden.py).

The plug-in runs a network trained at `trained_rate` at `rate`:
  - ratio = rate / trained_rate == 1: the plain LSTM;
  - ratio > 1: every step starts from the state `ratio` steps back, interpolated linearly between
    the two stored states around that delay, so that the recurrence spans the time it spanned in
    training (cubic Lagrange interpolation made the recurrence unstable at 176.4 kHz). RT_LSTM::setRateRatio does the same.
"""
import os
import subprocess
import tempfile

import numpy as np

import circuit
import export

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "cpp", "netref.cpp")
BINARY = os.path.join(circuit.BUILD, "netref")

HIDDEN = 40


def load(path):
    with open(path) as f:
        return {k: v.astype(np.float64) for k, v in export.load_text(f.read()).items()}


def run(sd, x, ratio=1.0):
    """Runs the network over x (1-D, volts) from zero state; returns float64 output."""
    build()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "w.f64")
        np.concatenate([sd["rec.weight_ih_l0"][:, 0], sd["rec.weight_hh_l0"].reshape(-1),
                        sd["rec.bias_ih_l0"] + sd["rec.bias_hh_l0"], sd["lin.weight"][0],
                        sd["lin.bias"][:1]]).astype(np.float64).tofile(path)
        proc = subprocess.run([BINARY, path, repr(float(ratio))],
                              input=np.ascontiguousarray(x, dtype=np.float64).tobytes(),
                              stdout=subprocess.PIPE, check=True)
    return np.frombuffer(proc.stdout, dtype=np.float64).copy()


def build():
    os.makedirs(circuit.BUILD, exist_ok=True)
    if not os.path.exists(BINARY) or os.path.getmtime(BINARY) < os.path.getmtime(SOURCE):
        subprocess.run(["g++", "-O2", "-std=c++17", "-o", BINARY, SOURCE], check=True)
