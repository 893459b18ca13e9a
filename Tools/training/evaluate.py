"""Evaluates the embedded models (Resources/models) on the held-out audio.

For each model: runs the model text through RT_LSTM (the plug-in's own code, via the
quorvex_model_run tool) and through PyTorch, and prints
  - the largest difference between RT_LSTM and PyTorch over the first 2 s of every held-out
    segment (the export check, must be <= 1e-4),
  - the error-to-signal ratio of RT_LSTM against the circuit on the held-out set (all segments
    run from zero state; ESR = sum of squared error / sum of squared circuit output),
  - the gain at the reference level (RMS out / RMS in on the reference guitar excerpt) and the
    level after the plug-in's fixed offset,
  - the output offset: what the network gives for silence (the last half of a second of zeros),
    and the mean error against the circuit on the reference guitar excerpt, in millivolts.

usage: evaluate.py [--runner PATH] [--models DIR] [--json OUT.json] [--rate 88200 --data data/88200]
(--rate: the networks trained at that rate, model_<setting>_<rate>.json, on data made there)
"""
import argparse
import json
import os
import subprocess
import tempfile

import numpy as np
import torch

import data
import export
import levels
from model import SimpleRNN

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
OFFSET_DB = levels.OFFSET_DB
SETTINGS = tuple(OFFSET_DB)


def find_runner():
    for d in sorted(os.listdir(ROOT)):
        p = os.path.join(ROOT, d, "Tools", "quorvex_model_run")
        if d.startswith("build") and os.path.exists(p):
            return p
    raise SystemExit("quorvex_model_run not built: cmake --build <build> --target quorvex_model_run")


def run_rtlstm(runner, model_path, signals):
    """signals: list of 1-D arrays; each runs from zero state. Returns float64 arrays."""
    outs = []
    with tempfile.TemporaryDirectory() as tmp:
        for i, x in enumerate(signals):
            fin, fout = os.path.join(tmp, f"in{i}.f32"), os.path.join(tmp, f"out{i}.f32")
            np.asarray(x, dtype=np.float32).tofile(fin)
            subprocess.run([runner, model_path, fin, fout], check=True)
            outs.append(np.fromfile(fout, dtype=np.float32).astype(np.float64))
    return outs


def torch_model(model_path):
    with open(model_path) as f:
        sd = export.load_text(f.read())
    net = SimpleRNN()
    net.load_state_dict({k: torch.from_numpy(v.reshape(tuple(p.shape)))
                         for (k, v), p in zip(sd.items(), (net.state_dict()[k] for k in sd))})
    return net


def run_torch(net, signals):
    with torch.no_grad():
        xs = torch.from_numpy(np.stack(signals).astype(np.float32)).unsqueeze(-1)
        outs, state = [], None
        for k in range(0, xs.shape[1], 16384):
            y, state = net(xs[:, k:k + 16384], state)
            outs.append(y)
        return list(torch.cat(outs, 1).squeeze(-1).numpy().astype(np.float64))


def esr(pred, target):
    return float(np.sum((pred - target) ** 2) / np.sum(target ** 2))


def rms(x):
    return float(np.sqrt(np.mean(np.asarray(x, dtype=np.float64) ** 2)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner")
    ap.add_argument("--models", default=os.path.join(ROOT, "Resources", "models"))
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    ap.add_argument("--json")
    ap.add_argument("--rate", type=int, default=96000, choices=export.TRAINED_RATES)
    a = ap.parse_args()
    rate = a.rate
    torch.set_num_threads(1)
    runner = a.runner or find_runner()
    test = np.load(os.path.join(a.data, "test.npz"))
    ref = np.load(os.path.join(a.data, "reference.npz"))
    xs = list(test["x"].astype(np.float64))
    results = {}
    print(f"held-out: {len(xs)} segments, {sum(len(x) for x in xs) / rate:.0f} s at {rate} Hz; "
          f"reference level {data.REFERENCE_RMS_DBFS} dBFS RMS at the network input")
    print(f"{'model':12s} {'RT_LSTM-torch':>13s} {'ESR':>9s} {'ESR guitar':>11s} {'gain dB':>8s} "
          f"{'circuit dB':>10s} {'after offset':>12s} {'silence mV':>10s} {'ref err mV':>11s}")
    for s in SETTINGS:
        path = os.path.join(a.models, export.resource_name(s, rate) + ".json")
        ys = list(test[s].astype(np.float64))
        rt = run_rtlstm(runner, path, xs + [ref["x"], np.zeros(rate)])
        silence_mv = 1e3 * float(np.mean(rt.pop()[rate // 2:]))
        rt_ref = rt.pop()
        # the export check runs PyTorch on the first two seconds of every held-out segment
        check = 2 * rate
        pt = run_torch(torch_model(path), [x[:check] for x in xs])
        max_diff = max(float(np.max(np.abs(r[:check] - p))) for r, p in zip(rt, pt))
        e = esr(np.concatenate(rt), np.concatenate(ys))
        guitar = [i for i, k in enumerate(test["kind"]) if k == "guitar"]
        e_guitar = esr(np.concatenate([rt[i] for i in guitar]), np.concatenate([ys[i] for i in guitar]))
        mean_error_mv = 1e3 * float(np.mean(rt_ref - ref[s]))
        gain = 20 * np.log10(rms(rt_ref) / rms(ref["x"]))
        circuit_gain = 20 * np.log10(rms(ref[s]) / rms(ref["x"]))
        results[s] = {"max_abs_diff_rtlstm_torch": max_diff, "esr_heldout": e, "esr_heldout_guitar": e_guitar,
                      "gain_db": gain,
                      "circuit_gain_db": circuit_gain, "level_after_offset_db": gain + OFFSET_DB[s],
                      "silence_output_mv": silence_mv, "mean_error_mv": mean_error_mv}
        print(f"model_{s:6s} {max_diff:13.2e} {e:9.5f} {e_guitar:11.5f} {gain:+8.3f} {circuit_gain:+10.3f} "
              f"{gain + OFFSET_DB[s]:+12.3f} {silence_mv:+10.4f} {mean_error_mv:+11.4f}", flush=True)
    levels = [r["level_after_offset_db"] for r in results.values()]
    mid = (max(levels) + min(levels)) / 2
    print(f"level spread after offsets: {max(levels) - min(levels):.3f} dB "
          f"(all within +-{(max(levels) - min(levels)) / 2:.3f} dB of {mid:+.3f} dB)")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
