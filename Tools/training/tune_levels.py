"""Tunes three component values so that the circuit's gains at the reference level equal the
plug-in's level offsets with the sign turned (so the four settings come out level-matched):

  clean_rf   sets the base gain
  load_lo    sets the Impedance drop
  vol_bottom sets the overdrive gain
(the offsets are read from Resources/models/model_levels.def, see levels.py).
The fourth setting (OVD+Z) follows from the circuit and is reported.

Gain = RMS(output) / RMS(input) on the reference excerpt (fluidsynth guitar at the reference
level, data.REFERENCE_RMS_DBFS). Prints the values to paste into circuit.COMPONENTS.
"""
import numpy as np

import circuit
import data
import levels

TARGET_DB = {s: -offset for s, offset in levels.OFFSET_DB.items()}


def gain_db(x, setting, comps):
    y = circuit.simulate(x, setting, comps)
    return 20 * np.log10(np.sqrt(np.mean(y ** 2)) / np.sqrt(np.mean(x ** 2)))


def solve(f, target, lo, hi, iters=12):
    """Bisection in log-space on a monotonic f between lo and hi."""
    flo = f(lo) - target
    for _ in range(iters):
        mid = np.sqrt(lo * hi)
        fm = f(mid) - target
        if np.sign(fm) == np.sign(flo):
            lo, flo = mid, fm
        else:
            hi = mid
    return np.sqrt(lo * hi)


def main():
    x = data.reference_excerpt()
    comps = {}
    rf = solve(lambda v: gain_db(x, "base", {**comps, "clean_rf": f"{v:.6g}"}), TARGET_DB["base"], 100, 20e3)
    comps["clean_rf"] = f"{rf:.4g}"
    load = solve(lambda v: gain_db(x, "z", {**comps, "load_lo": f"{v:.6g}"}), TARGET_DB["z"], 3e3, 300e3)
    comps["load_lo"] = f"{load:.4g}"
    vb = solve(lambda v: gain_db(x, "ovd", {**comps, "vol_bottom": f"{v:.6g}"}), TARGET_DB["ovd"], 100, 1e6)
    comps["vol_bottom"] = f"{vb:.4g}"
    print("components:", comps)
    for s in circuit.SETTINGS:
        g = gain_db(x, s, comps)
        print(f"{s:6s} gain {g:+.3f} dB  target {TARGET_DB[s]:+.3f} dB  after offset {g - TARGET_DB[s]:+.3f} dB")


if __name__ == "__main__":
    main()
