"""Trains one network on one switch setting of the reference circuit.

Truncated back-propagation through time: each step takes a batch of random excerpts, runs a
warm-up (no gradient, not in the loss) to settle the state, then runs `tbptt` samples in calls of
`sub` samples (gradient flows across the calls) and takes one Adam step. The learning rate decays
exponentially over the time budget. Loss: error-to-signal ratio of the pre-emphasised signals plus
a DC term. A few segments of the training set are the validation set that picks the best
checkpoint; the held-out set is never touched here.

usage: train.py --setting base --minutes 60 [--out runs/base] [--resume | --init MODEL.json]
Writes OUT/best.pt (state dict), OUT/best.json (model text) and OUT/log.txt.
"""
import argparse
import json
import math
import os
import time

import numpy as np
import torch

import export
from model import SimpleRNN

HERE = os.path.dirname(os.path.abspath(__file__))
# Training segments kept aside to pick the best checkpoint: three guitar, one pluck, one noise.
VALIDATION_SEGMENTS = (3, 14, 25, 36, 49)
PRE_EMPHASIS = 0.85


def pre_emphasis(x):
    return torch.cat([x[:, :1], x[:, 1:] - PRE_EMPHASIS * x[:, :-1]], dim=1)


def batch_esr_dc_loss(pred, target):
    """ESR (pre-emphasised) plus DC term over the whole batch: loud excerpts weigh the most, as in
    the held-out measure."""
    pe_pred, pe_target = pre_emphasis(pred), pre_emphasis(target)
    esr = ((pe_pred - pe_target) ** 2).sum() / (pe_target ** 2).sum()
    dc = (pred - target).mean(dim=(1, 2)).pow(2).sum() / (target ** 2).mean(dim=(1, 2)).sum()
    return esr + dc


def esr_dc_loss(pred, target, floor_fraction=0.05):
    """Per-excerpt ESR (pre-emphasised) plus a DC term, averaged over the batch, so that quiet
    excerpts count as much as loud ones. Each excerpt's energy is floored at a fraction of the
    batch's mean energy, which keeps near-silent excerpts from dominating."""
    pe_pred, pe_target = pre_emphasis(pred), pre_emphasis(target)
    energy = (pe_target ** 2).mean(dim=(1, 2))
    energy = energy + floor_fraction * energy.mean().detach()
    esr = ((pe_pred - pe_target) ** 2).mean(dim=(1, 2)) / energy
    raw_energy = (target ** 2).mean(dim=(1, 2))
    raw_energy = raw_energy + floor_fraction * raw_energy.mean().detach()
    dc = (pred - target).mean(dim=(1, 2)) ** 2 / raw_energy
    return (esr + dc).mean()


def offset_penalty(pred, target, tolerance, relative_tolerance=0.0):
    """The constant error of each excerpt, log(1 + (mean error / tolerance)^2), averaged over the
    batch; `pred` is the network's output with its output at silence removed, as the export does.
    An offset of a fraction of a millivolt is invisible to the energy-normalised terms but audible
    as a shift while playing quietly; the logarithm keeps loud excerpts, whose millivolts of
    low-frequency error the ESR already weighs, from taking over. With a relative tolerance, an
    excerpt's tolerance is the larger of `tolerance` and that fraction of the excerpt's RMS."""
    mean_error = (pred - target).mean(dim=(1, 2))
    allowed = torch.clamp(relative_tolerance * target.pow(2).mean(dim=(1, 2)).sqrt(), min=tolerance)
    return torch.log1p((mean_error / allowed) ** 2).mean()


def fold_scale(state_dict, scale):
    """Weights of the network that, fed x, gives 1/scale of what `state_dict` gives for scale*x.
    The input weights take the scale and the output layer gives it back; the skip is unchanged."""
    sd = {k: v.clone() for k, v in state_dict.items()}
    sd["rec.weight_ih_l0"] *= scale
    sd["lin.weight"] /= scale
    sd["lin.bias"] /= scale
    return sd


def esr(pred, target):
    return float(np.sum((pred - target) ** 2) / np.sum(target ** 2))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setting", required=True)
    ap.add_argument("--minutes", type=float, required=True)
    ap.add_argument("--data", default=os.path.join(HERE, "data"))
    ap.add_argument("--out")
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--warmup", type=int, default=1000)
    ap.add_argument("--tbptt", type=int, default=2048)
    ap.add_argument("--sub", type=int, default=128)
    ap.add_argument("--lr", type=float, default=5e-3)
    ap.add_argument("--lr-end", type=float, default=1e-4)
    ap.add_argument("--validate-minutes", type=float, default=4.0)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--input-weight-scale", type=float, default=1.0, help="scales the initial input weights")
    ap.add_argument("--signal-scale", type=float, default=10.0,
                    help="training runs on signals times this (the plug-in's levels are millivolts); "
                         "the saved weights have it folded back in")
    ap.add_argument("--resume", action="store_true", help="start from OUT/best.pt")
    ap.add_argument("--init", metavar="MODEL.json", help="start from a model text (e.g. a shipped network)")
    ap.add_argument("--stop-esr", type=float, default=0.0,
                    help="stop once a validation ESR is below this (0: run the whole time budget)")
    ap.add_argument("--batch-loss", action="store_true",
                    help="one ESR over the whole batch instead of the mean of per-excerpt ESRs")
    ap.add_argument("--offset-weight", type=float, default=0.0,
                    help="weight of the offset term (offset_penalty) in the loss and in the validation "
                         "score (0: off); with it the network is trained and judged as exported, its "
                         "output at silence removed")
    ap.add_argument("--offset-tolerance-mv", type=float, default=0.1,
                    help="the mean error, in millivolts at the network's output, where the offset "
                         "term starts to flatten")
    ap.add_argument("--offset-tolerance-db", type=float,
                    help="on loud excerpts, a tolerance this far below the excerpt's RMS where that is "
                         "larger (default: the fixed tolerance only)")
    a = ap.parse_args()
    out = a.out or os.path.join(HERE, "runs", a.setting)
    os.makedirs(out, exist_ok=True)
    torch.set_num_threads(1)
    torch.manual_seed(a.seed)
    rng = np.random.default_rng(a.seed)

    d = np.load(os.path.join(a.data, "train.npz"))
    x_all, y_all = d["x"], d[a.setting]
    keep = np.setdiff1d(np.arange(len(x_all)), VALIDATION_SEGMENTS)
    x_train, y_train = x_all[keep], y_all[keep]
    x_val, y_val = x_all[list(VALIDATION_SEGMENTS)], y_all[list(VALIDATION_SEGMENTS)]
    n_seg, seg_len = x_train.shape
    excerpt = a.warmup + a.tbptt

    x_train, y_train = x_train * a.signal_scale, y_train * a.signal_scale
    x_val, y_val = x_val * a.signal_scale, y_val * a.signal_scale

    net = SimpleRNN()
    with torch.no_grad():
        net.rec.weight_ih_l0.mul_(a.input_weight_scale)
        # start as the plain skip connection (output = input), not as an offset of random size
        net.lin.weight.zero_()
        net.lin.bias.zero_()
    if a.init:
        with open(a.init) as f:
            start = {k: torch.from_numpy(v) for k, v in export.load_text(f.read()).items()}
        net.load_state_dict(fold_scale(start, 1.0 / a.signal_scale))
    elif a.resume and os.path.exists(os.path.join(out, "best.pt")):
        net.load_state_dict(fold_scale(torch.load(os.path.join(out, "best.pt")), 1.0 / a.signal_scale))

    def save():
        folded = fold_scale(net.state_dict(), a.signal_scale)
        torch.save(folded, os.path.join(out, "best.pt"))
        export.write(folded, os.path.join(out, "best.json"))
    opt = torch.optim.Adam(net.parameters(), lr=a.lr)
    log = open(os.path.join(out, "log.txt"), "a")

    def say(msg):
        print(msg, flush=True)
        log.write(msg + "\n")
        log.flush()

    tolerance = a.offset_tolerance_mv * 1e-3 * a.signal_scale
    relative_tolerance = 0.0 if a.offset_tolerance_db is None else 10.0 ** (a.offset_tolerance_db / 20.0)

    def validate():
        """Validation ESR; with the offset term, the network as exported (its output at silence
        removed) plus the offset term over the validation segments cut into excerpts."""
        net.eval()
        with torch.no_grad():
            xs = torch.from_numpy(x_val).unsqueeze(-1)
            pred, state, outs = None, None, []
            for k in range(0, xs.shape[1], 8192):
                p, state = net(xs[:, k:k + 8192], state)
                outs.append(p)
            pred = torch.cat(outs, 1).squeeze(-1).numpy().astype(np.float64)
            if a.offset_weight <= 0:
                net.train()
                return esr(pred, y_val.astype(np.float64))
            silence = float(net(torch.zeros(1, excerpt, 1))[0][:, a.warmup:].mean())
        net.train()
        pred -= silence
        n = (seg_len - a.warmup) // a.tbptt
        cut = slice(a.warmup, a.warmup + n * a.tbptt)
        as_excerpts = lambda v: torch.from_numpy(np.ascontiguousarray(v[:, cut], dtype=np.float64)).reshape(-1, a.tbptt, 1)
        penalty = float(offset_penalty(as_excerpts(pred), as_excerpts(y_val), tolerance, relative_tolerance))
        return esr(pred, y_val.astype(np.float64)) + a.offset_weight * penalty

    best = validate()
    say(f"start: setting {a.setting}, validation ESR {best:.5f}, {n_seg} training segments")
    save()

    budget = a.minutes * 60.0
    t_start = time.time()
    next_val = t_start + a.validate_minutes * 60.0
    step, running = 0, 0.0
    while True:
        elapsed = time.time() - t_start
        if elapsed > budget:
            break
        lr = a.lr * (a.lr_end / a.lr) ** (elapsed / budget)
        for g in opt.param_groups:
            g["lr"] = lr
        seg = rng.integers(0, n_seg, a.batch)
        start = rng.integers(0, seg_len - excerpt, a.batch)
        idx = start[:, None] + np.arange(excerpt)[None, :]
        xb = torch.from_numpy(x_train[seg[:, None], idx]).unsqueeze(-1)
        yb = torch.from_numpy(y_train[seg[:, None], idx]).unsqueeze(-1)
        # random polarity: the circuit is symmetric, so this doubles the material for free
        sign = torch.from_numpy(rng.choice([-1.0, 1.0], a.batch).astype(np.float32)).view(-1, 1, 1)
        xb, yb = xb * sign, yb * sign
        if a.offset_weight > 0:
            # one excerpt of silence rides along: its output, settled by the warm-up, is what the
            # export removes from the network's output
            xb = torch.cat([xb, torch.zeros(1, excerpt, 1)])
        with torch.no_grad():
            _, state = net(xb[:, :a.warmup])
        outs = []
        for k in range(a.warmup, excerpt, a.sub):
            p, state = net(xb[:, k:k + a.sub], state)
            outs.append(p)
        pred = torch.cat(outs, 1)
        target = yb[:, a.warmup:]
        if a.offset_weight > 0:
            silence = pred[-1].mean()
            pred = pred[:-1] - silence
        loss = (batch_esr_dc_loss if a.batch_loss else esr_dc_loss)(pred, target)
        if a.offset_weight > 0:
            loss = loss + a.offset_weight * offset_penalty(pred, target, tolerance, relative_tolerance)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        step += 1
        running = 0.98 * running + 0.02 * float(loss) if step > 1 else float(loss)
        if time.time() >= next_val or time.time() - t_start > budget:
            next_val = time.time() + a.validate_minutes * 60.0
            v = validate()
            mark = ""
            if v < best:
                best = v
                save()
                mark = " (best, exported)"
            say(f"{(time.time() - t_start) / 60:6.1f} min  step {step}  lr {lr:.2e}  loss {running:.5f}  "
                f"validation ESR {v:.5f}{mark}")
            if best < a.stop_esr:
                break
    v = validate()
    if v < best:
        best = v
        save()
    say(f"done: {step} steps in {(time.time() - t_start) / 60:.1f} min ({time.process_time() / 60:.1f} min of CPU), "
        f"best validation ESR {best:.5f}")
    with open(os.path.join(out, "summary.json"), "w") as f:
        json.dump({"setting": a.setting, "steps": step, "minutes": (time.time() - t_start) / 60,
                   "best_validation_esr": best}, f)


if __name__ == "__main__":
    main()
