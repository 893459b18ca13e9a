"""Tunes three component values so that, at the default drive and with auto gain on, three of the
four settings play a DI guitar at -20 dBFS RMS at the input's own level (the plug-in's gain law and
fixed level offsets applied, see unity.py):

  clean_rf     sets the base gain
  load_lo      sets the Impedance drop
  recovery_rf  sets the overdrive gain
(the offsets are read from Resources/models/model_levels.def, see levels.py).
The fourth setting (OVD+Z) follows from the circuit and is reported, as are the gains at the
reference level (data.REFERENCE_RMS_DBFS, fluidsynth guitar) that evaluate.py prints.
Prints the values to paste into circuit.COMPONENTS.
"""
import numpy as np

import circuit
import data
import levels
import unity

DRIVE = unity.drive_of(unity.DEFAULT_KNOB)


def level_db(x, setting, comps):
    return unity.chain_level_db(x, circuit.simulate(x * DRIVE, setting, comps), setting, DRIVE)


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
    x = unity.di_guitar()
    comps = {}
    rf = solve(lambda v: level_db(x, "base", {**comps, "clean_rf": f"{v:.6g}"}), 0.0, 3e3, 300e3)
    comps["clean_rf"] = f"{rf:.4g}"
    load = solve(lambda v: level_db(x, "z", {**comps, "load_lo": f"{v:.6g}"}), 0.0, 10e3, 1e6)
    comps["load_lo"] = f"{load:.4g}"
    rec = solve(lambda v: level_db(x, "ovd", {**comps, "recovery_rf": f"{v:.6g}"}), 0.0, 10e3, 1e6)
    comps["recovery_rf"] = f"{rec:.4g}"
    print("components:", comps)
    ref = data.reference_excerpt()
    for s in circuit.SETTINGS:
        g = 20 * np.log10(np.sqrt(np.mean(circuit.simulate(ref, s, comps) ** 2)) / np.sqrt(np.mean(ref ** 2)))
        print(f"{s:6s} DI guitar at the default drive: {level_db(x, s, comps):+.2f} dB re input; "
              f"gain at the reference level {g:+.3f} dB, after offset {g + levels.OFFSET_DB[s]:+.3f} dB")


if __name__ == "__main__":
    main()
