"""Cross-checks the circuit simulator against ngspice on the same netlists.

Both get the same input: a fluidsynth guitar excerpt band-limited like the training data, at
`--level` dBFS RMS at the network input, sampled at the simulator's internal rate (4 x 96 kHz).
ngspice reads it through its file-source code model (linear interpolation between the samples)
and runs a transient analysis with the step limited to one sample, writing the output node on
the same time grid. Prints, per setting, the error of the simulator against ngspice as a ratio of
energies (ESR) and as the largest absolute difference relative to the output's peak.

usage: spice_check.py [--seconds 2] [--level -26]
"""
import argparse
import os
import subprocess
import tempfile
import time

import numpy as np

import circuit
import data

RATE = circuit.AUDIO_RATE * circuit.OVERSAMPLE


def run_ngspice(x, setting, tmp):
    n = len(x)
    t = np.arange(n) / RATE
    src = os.path.join(tmp, f"in_{setting}.txt")
    np.savetxt(src, np.column_stack([t, x]), fmt="%.12e")
    out = os.path.join(tmp, f"out_{setting}.txt")
    net = circuit.netlist(setting).replace(
        "Vin src 0 0",
        f"Ain %v([src]) insrc\n.model insrc filesource (file=\"{src}\" amploffset=[0] amplscale=[1] "
        f"timeoffset=0 timescale=1 timerelative=false amplstep=false)")
    step = 1.0 / RATE
    net = net.replace(".end\n", (
        f".options interp reltol=1e-6 abstol=1e-12 vntol=1e-9\n"
        f".tran {step:.10e} {(n - 1) * step:.10e} 0 {step:.10e}\n"
        f".control\nset wr_singlescale\nset wr_vecnames\noption numdgt=12\nrun\nwrdata {out} v(out)\n"
        f".endc\n.end\n"))
    cir = os.path.join(tmp, f"{setting}.cir")
    with open(cir, "w") as f:
        f.write(net)
    proc = subprocess.run(["ngspice", "-b", cir], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not os.path.exists(out):
        raise RuntimeError("ngspice failed:\n" + proc.stdout.decode()[-3000:])
    d = np.loadtxt(out, skiprows=1)
    return np.interp(t, d[:, 0], d[:, 1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--level", type=float, default=-26.0)
    a = ap.parse_args()
    lead_in = int(0.25 * circuit.AUDIO_RATE)  # the rendering starts with a little silence
    guitar = data.render_guitar(555001, max(a.seconds + 1.0, 3.0))[lead_in:lead_in + int(a.seconds * circuit.AUDIO_RATE)]
    x96 = data.scale_to_rms(data.band_limit(guitar), a.level)
    from scipy.signal import resample_poly
    x = resample_poly(x96, circuit.OVERSAMPLE, 1)
    print(f"input: {a.seconds} s of guitar at {a.level} dBFS RMS, {len(x)} samples at {RATE} Hz")
    with tempfile.TemporaryDirectory() as tmp:
        for s in circuit.SETTINGS:
            t0 = time.time()
            ours = circuit.simulate_at_rate(x, s, RATE)
            t1 = time.time()
            ref = run_ngspice(x, s, tmp)
            t2 = time.time()
            err = ours - ref
            esr = float(np.sum(err ** 2) / np.sum(ref ** 2))
            rel_peak = float(np.max(np.abs(err)) / np.max(np.abs(ref)))
            worst_ms = 1000.0 * int(np.argmax(np.abs(err))) / RATE
            gain = 20 * np.log10(np.std(ref) / np.std(x))
            print(f"{s:6s} ESR vs ngspice {esr:.2e}  max |diff| / peak {rel_peak:.2e} at {worst_ms:.1f} ms  "
                  f"(ngspice gain {gain:+.2f} dB; simulator {t1 - t0:.1f} s, ngspice {t2 - t1:.1f} s)", flush=True)


if __name__ == "__main__":
    main()
