"""A starting point for training after a change of the circuit: an existing network's LSTM kept,
its output layer refitted by least squares to the new circuit output.

The output layer is linear in the LSTM's state, so for a fixed LSTM the best output layer (in the
squared-error sense, on pre-emphasised signals as the training loss weighs them) is a linear
regression of (circuit output - input) on the state: a few seconds of work. Where the circuit
changed by a gain or a filter the LSTM's state already follows, this is most of the training.

usage: refit.py --init MODEL.json --setting base --data DIR --out runs/<setting>
Writes OUT/best.pt (the state dict that train.py --resume starts from) and prints the validation
ESR before and after.
"""
import argparse
import os

import numpy as np
import torch

import export
import train
from model import SimpleRNN

PRE_EMPHASIS = train.PRE_EMPHASIS


def load_network(path):
    net = SimpleRNN()
    with open(path) as f:
        sd = export.load_text(f.read())
    net.load_state_dict({k: torch.from_numpy(v) for k, v in sd.items()})
    return net


@torch.no_grad()
def states(net, x, chunk=8192):
    """The LSTM's output h for each segment of x (segments x time): (segments, time, hidden)."""
    xs = torch.from_numpy(np.ascontiguousarray(x, dtype=np.float32)).unsqueeze(-1)
    out, state = [], None
    for k in range(0, xs.shape[1], chunk):
        h, state = net.rec(xs[:, k:k + chunk], state)
        out.append(h)
    return torch.cat(out, 1).double().numpy()


def pre_emphasis(a):
    out = a.copy()
    out[:, 1:] -= PRE_EMPHASIS * a[:, :-1]
    return out


@torch.no_grad()
def validation_esr(net, x, y):
    xs = torch.from_numpy(np.ascontiguousarray(x, dtype=np.float32)).unsqueeze(-1)
    outs, state = [], None
    for k in range(0, xs.shape[1], 8192):
        p, state = net(xs[:, k:k + 8192], state)
        outs.append(p)
    pred = torch.cat(outs, 1).squeeze(-1).double().numpy()
    return train.esr(pred, y.astype(np.float64))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--init", required=True, help="model text whose LSTM is kept")
    ap.add_argument("--setting", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--segments", type=int, default=16, help="training segments used for the fit")
    ap.add_argument("--ridge", type=float, default=1e-9)
    a = ap.parse_args()
    torch.set_num_threads(1)
    d = np.load(os.path.join(a.data, "train.npz"))
    x_all, y_all = d["x"].astype(np.float64), d[a.setting].astype(np.float64)
    val = list(train.VALIDATION_SEGMENTS)
    keep = np.setdiff1d(np.arange(len(x_all)), val)
    fit = keep[np.linspace(0, len(keep) - 1, a.segments).astype(int)]
    net = load_network(a.init)
    print(f"{a.setting}: validation ESR of {os.path.basename(a.init)} as it is "
          f"{validation_esr(net, x_all[val], y_all[val]):.5f}", flush=True)

    h = states(net, x_all[fit])
    # rows: pre-emphasised state and a constant (the bias, pre-emphasised), per excerpt energy-normalised
    hp = pre_emphasis(h)
    t = pre_emphasis(y_all[fit] - x_all[fit])
    weight = 1.0 / np.sqrt(np.mean(pre_emphasis(y_all[fit]) ** 2, axis=1) + 1e-12)
    n_hidden = h.shape[2]
    ata = np.zeros((n_hidden + 1, n_hidden + 1))
    atb = np.zeros(n_hidden + 1)
    for i in range(len(fit)):
        rows = np.concatenate([hp[i], np.full((hp.shape[1], 1), 1.0 - PRE_EMPHASIS)], axis=1) * weight[i]
        ata += rows.T @ rows
        atb += rows.T @ (t[i] * weight[i])
    ata += a.ridge * np.trace(ata) / len(ata) * np.eye(len(ata))
    solution = np.linalg.solve(ata, atb)
    with torch.no_grad():
        net.lin.weight.copy_(torch.from_numpy(solution[:n_hidden]).float().view(1, -1))
        net.lin.bias.copy_(torch.from_numpy(solution[n_hidden:]).float())
    print(f"{a.setting}: validation ESR with the output layer refitted "
          f"{validation_esr(net, x_all[val], y_all[val]):.5f}", flush=True)
    os.makedirs(a.out, exist_ok=True)
    torch.save(net.state_dict(), os.path.join(a.out, "best.pt"))


if __name__ == "__main__":
    main()
