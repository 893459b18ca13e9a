"""The reference preamp that the four networks learn, and the runner for its simulator.

One netlist, two front-panel switches:
  Impedance (Z): the guitar pickup (EMF source, coil resistance and inductance, winding plus
      cable capacitance) is loaded by 1 Mohm (off) or by a low input impedance (on), which damps
      the pickup resonance and lowers the level.
  Overdrive (OVD): a high-gain non-inverting stage with anti-parallel silicon diodes in its
      feedback path (soft clipping), a treble-cut RC and a recovery buffer follow the clean stage.

Voltages are in volts and one unit of plug-in audio at the network input is one volt.
The simulator (circuit/mna_sim.cpp) solves the nodal equations per sample with Newton's method at
4x the audio rate; the same netlist text runs in ngspice for the cross-check.
"""
import os
import subprocess
import numpy as np
from scipy.signal import resample_poly

HERE = os.path.dirname(os.path.abspath(__file__))
# where the simulator is compiled: next to the generated data, or where the test run says
BUILD = os.environ.get("QUORVEX_TRAINING_BUILD_DIR", os.path.join(HERE, "data", "bin"))
SIM_SOURCE = os.path.join(HERE, "circuit", "mna_sim.cpp")
SIM_BINARY = os.path.join(BUILD, "mna_sim")

AUDIO_RATE = 96000          # the rate the network runs at (48 kHz host, 2x oversampled)
OVERSAMPLE = 4              # circuit steps per audio sample
OUTPUT_NODE = "out"
THERMAL_VOLTAGE = 0.025852  # kT/q at 27 C, as in the simulator
GMIN = 1e-12

SETTINGS = ("base", "z", "ovd", "ovd_z")

# Component values. load_lo, clean_rf and the divider were tuned (tune_levels.py) so that the gains at
# the reference level equal the plug-in's fixed level offsets with the sign turned.
COMPONENTS = dict(
    pickup_r="6.8k", pickup_l="2.5", pickup_c="680p",
    load_hi="1meg", load_lo="119.8k",
    clean_rf="39.31k", clean_rg="10k", clean_cg="1u",
    ovd_in_top="10k", ovd_in_bottom="180",
    ovd_rf="220k", ovd_rd="22k", ovd_cf="47p", ovd_rg="4.7k", ovd_cg="150n",
    tone_r="1k", tone_c="22n",
    vol_top="4.7k", vol_bottom="20.51k", recovery_rf="135.8k", recovery_rg="10k",
    opamp_gain="1e5",
    diode_is="2.52n", diode_n="1.752",
)


def netlist(setting, components=None):
    """SPICE netlist of one switch setting. The input source line is 'Vin src 0 0'."""
    c = dict(COMPONENTS)
    if components:
        c.update(components)
    z_on = setting in ("z", "ovd_z")
    ovd_on = setting in ("ovd", "ovd_z")
    lines = [
        f"* Quorvex reference preamp, setting {setting}",
        "Vin src 0 0",
        "* guitar pickup: coil resistance and inductance, winding + cable capacitance",
        f"Rp src p1 {c['pickup_r']}",
        f"Lp p1 a {c['pickup_l']}",
        f"Cp a 0 {c['pickup_c']}",
        "* input impedance (Impedance switch)",
        f"Rin a 0 {c['load_lo'] if z_on else c['load_hi']}",
        "* clean stage: non-inverting op-amp, bass roll-off in the ground leg",
        f"E1 c 0 a n1 {c['opamp_gain']}",
        f"Rf1 c n1 {c['clean_rf']}",
        f"Rg1 n1 g1 {c['clean_rg']}",
        f"Cg1 g1 0 {c['clean_cg']}",
    ]
    if ovd_on:
        lines += [
            "* input divider: sets how far into the diodes the drive range reaches",
            f"Ri1 c i2 {c['ovd_in_top']}",
            f"Ri2 i2 0 {c['ovd_in_bottom']}",
            "* overdrive stage: high gain above the ground-leg corner, diodes (with a series resistor,",
            "* which keeps the level rising once they conduct) across the feedback",
            f"E2 o2 0 i2 n2 {c['opamp_gain']}",
            f"Rf2 o2 n2 {c['ovd_rf']}",
            f"Cf2 o2 n2 {c['ovd_cf']}",
            "D1 o2 d2 DCLIP",
            "D2 d2 o2 DCLIP",
            f"Rd2 d2 n2 {c['ovd_rd']}",
            f"Rg2 n2 g2 {c['ovd_rg']}",
            f"Cg2 g2 0 {c['ovd_cg']}",
            "* treble cut, level divider and recovery amplifier (non-inverting)",
            f"Rt o2 t {c['tone_r']}",
            f"Ct t 0 {c['tone_c']}",
            f"Rv1 t u {c['vol_top']}",
            f"Rv2 u 0 {c['vol_bottom']}",
            f"E3 out 0 u n3 {c['opamp_gain']}",
            f"Rf3 out n3 {c['recovery_rf']}",
            f"Rg3 n3 0 {c['recovery_rg']}",
            f".model DCLIP D(IS={c['diode_is']} N={c['diode_n']})",
        ]
    else:
        lines += [
            "* output buffer (follower)",
            f"E3 out 0 c out {c['opamp_gain']}",
        ]
    lines.append(".end")
    return "\n".join(lines) + "\n"


def build_simulator():
    os.makedirs(BUILD, exist_ok=True)
    if (not os.path.exists(SIM_BINARY)
            or os.path.getmtime(SIM_BINARY) < os.path.getmtime(SIM_SOURCE)):
        subprocess.run(["g++", "-O2", "-std=c++17", "-o", SIM_BINARY, SIM_SOURCE], check=True)
    return SIM_BINARY


def simulate_at_rate(x, setting, rate, components=None, tag="sim"):
    """Runs the netlist on x (volts, at `rate`) and returns the output node voltage."""
    build_simulator()
    path = os.path.join(BUILD, f"netlist_{setting}_{tag}_{os.getpid()}.cir")
    with open(path, "w") as f:
        f.write(netlist(setting, components))
    proc = subprocess.run([SIM_BINARY, path, OUTPUT_NODE, str(rate)],
                          input=np.ascontiguousarray(x, dtype=np.float64).tobytes(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.remove(path)
    if proc.returncode != 0:
        raise RuntimeError(f"simulator failed ({proc.returncode}): {proc.stderr.decode()}")
    return np.frombuffer(proc.stdout, dtype=np.float64).copy()


def simulate(x, setting, components=None, rate=AUDIO_RATE):
    """x: audio at `rate` (AUDIO_RATE unless told). Up-samples 4x, simulates, and comes back."""
    up = resample_poly(np.asarray(x, dtype=np.float64), OVERSAMPLE, 1)
    y = simulate_at_rate(up, setting, rate * OVERSAMPLE, components)
    return resample_poly(y, 1, OVERSAMPLE)


def parse_value(s):
    s = s.lower()
    mult = {"t": 1e12, "g": 1e9, "k": 1e3, "m": 1e-3, "u": 1e-6, "n": 1e-9, "p": 1e-12, "f": 1e-15}
    if s.endswith("meg"):
        return float(s[:-3]) * 1e6
    if s[-1] in mult:
        return float(s[:-1]) * mult[s[-1]]
    return float(s)


def small_signal_response(setting, freqs_hz, components=None):
    """Analytic transfer function around 0 V: op-amps with their finite gain, each diode as its
    zero-bias conductance IS/(N*Vt) (the simulator adds GMIN = 1e-12 S on top, as SPICE does)."""
    c = dict(COMPONENTS)
    if components:
        c.update(components)
    v = {k: parse_value(val) for k, val in c.items()}
    a = v["opamp_gain"]
    s = 2j * np.pi * np.asarray(freqs_hz, dtype=np.float64)

    def non_inverting(z_feedback, z_ground):
        beta = z_ground / (z_ground + z_feedback)
        return a / (1.0 + a * beta)

    def parallel(*zs):
        return 1.0 / sum(1.0 / z for z in zs)

    r_load = v["load_lo"] if setting in ("z", "ovd_z") else v["load_hi"]
    z_series = v["pickup_r"] + s * v["pickup_l"]
    z_shunt = parallel(1.0 / (s * v["pickup_c"]), r_load)
    h = z_shunt / (z_series + z_shunt)
    h = h * non_inverting(v["clean_rf"], v["clean_rg"] + 1.0 / (s * v["clean_cg"]))
    if setting in ("ovd", "ovd_z"):
        h = h * v["ovd_in_bottom"] / (v["ovd_in_top"] + v["ovd_in_bottom"])
        g_diodes = 2.0 * (v["diode_is"] / (v["diode_n"] * THERMAL_VOLTAGE) + GMIN)
        z_f = parallel(v["ovd_rf"], 1.0 / (s * v["ovd_cf"]), 1.0 / g_diodes + v["ovd_rd"])
        h = h * non_inverting(z_f, v["ovd_rg"] + 1.0 / (s * v["ovd_cg"]))
        z_t = parallel(1.0 / (s * v["tone_c"]), v["vol_top"] + v["vol_bottom"])
        h = h * z_t / (v["tone_r"] + z_t) * v["vol_bottom"] / (v["vol_top"] + v["vol_bottom"])
        return h * non_inverting(v["recovery_rf"], v["recovery_rg"])   # recovery amplifier
    return h * a / (1.0 + a)   # output follower
