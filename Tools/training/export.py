"""Writes a trained network as the plug-in's model text, and reads it back.

Layout: {"model_data":{...header...},"state_dict":{six tensors}} on one line of ASCII. Numbers are
the shortest decimal form of the float32 weight as a double (at most 17 significant digits); the
text may be padded with spaces between tokens to a wanted byte size.

usage: export.py <checkpoint.pt> <out.json> [--size BYTES]
       export.py --install [RUNS_DIR]   (runs/<setting>/best.pt -> Resources/models/model_<setting>.json)
       export.py --install runs/88200 --rate 88200   (-> Resources/models/model_<setting>_88200.json)
       export.py --install RUNS_DIR --settings ovd,ovd_z   (only those settings)
"""
import argparse
import json
import os

import numpy as np
import torch

HEADER = {"model": "SimpleRNN", "input_size": 1, "skip": 1, "output_size": 1, "unit_type": "LSTM",
          "num_layers": 1, "hidden_size": 40, "bias_fl": True}
TENSOR_KEYS = ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0",
               "lin.weight", "lin.bias")
# Byte sizes of the model resources as the plug-in ships them.
RESOURCE_SIZES = {"model_base": 158802, "model_z": 157453, "model_ovd": 151569, "model_ovd_z": 156539}


def _number(v, short):
    v = float(np.float32(v))
    text = f"{v:.9g}" if short else repr(v)
    return text


def _tensor_text(t, short):
    a = np.asarray(t, dtype=np.float32)
    if a.ndim == 1:
        return "[" + ",".join(_number(v, short) for v in a) + "]"
    return "[" + ",".join(_tensor_text(row, short) for row in a) + "]"


def _header_text():
    return json.dumps(HEADER, separators=(",", ":"))


def to_text(state_dict, size=None):
    """state_dict: mapping of the six tensor names to arrays (torch or numpy)."""
    sd = {k: (v.detach().cpu().numpy() if hasattr(v, "detach") else np.asarray(v)) for k, v in state_dict.items()}
    for short in (False, True):
        body = ",".join(f'"{k}":{_tensor_text(sd[k], short)}' for k in TENSOR_KEYS)
        text = '{"model_data":' + _header_text() + ',"state_dict":{' + body + "}}"
        if size is None or len(text) <= size:
            break
    if size is not None and len(text) < size:
        text = _pad(text, size)
    return text


def _pad(text, size):
    """Spreads spaces after the commas so that the text is exactly `size` bytes."""
    missing = size - len(text)
    commas = [i for i, ch in enumerate(text) if ch == ","]
    per, extra = divmod(missing, len(commas))
    out, last = [], 0
    for n, i in enumerate(commas):
        out.append(text[last:i + 1])
        out.append(" " * (per + (1 if n < extra else 0)))
        last = i + 1
    out.append(text[last:])
    padded = "".join(out)
    assert len(padded) == size
    return padded


def load_text(text):
    """Parses a model text back into numpy arrays (float32), checking the layout."""
    doc = json.loads(text)
    assert set(doc) == {"model_data", "state_dict"}
    assert doc["model_data"] == HEADER
    sd = {k: np.asarray(doc["state_dict"][k], dtype=np.float32) for k in TENSOR_KEYS}
    assert set(doc["state_dict"]) == set(TENSOR_KEYS)
    return sd


def write(state_dict, path, size=None):
    text = to_text(state_dict, size)
    text.encode("ascii")
    with open(path, "w", newline="") as f:
        f.write(text)
    return len(text)


HERE = os.path.dirname(os.path.abspath(__file__))
MODELS_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "Resources", "models"))
SETTINGS = ("base", "z", "ovd", "ovd_z")
# The plug-in has a network of each setting per trained rate (its model table lists them).
TRAINED_RATES = (96000, 88200)


def resource_name(setting, rate=96000):
    return f"model_{setting}" if rate == 96000 else f"model_{setting}_{rate}"


def silence_output(state_dict, seconds=1.0, rate=96000):
    """What the network gives for silence once settled (the mean of the last half of `seconds`)."""
    from model import SimpleRNN
    net = SimpleRNN()
    net.load_state_dict({k: torch.as_tensor(np.asarray(v)) for k, v in state_dict.items()})
    y = net.run(np.zeros(int(seconds * rate)))
    return float(np.mean(y[len(y) // 2:], dtype=np.float64))


def without_silence_offset(state_dict):
    """The network with its output bias moved so that silence gives (to float precision) silence:
    the circuit has no offset, and a trained network's few tenths of a millivolt at rest would
    otherwise be a constant error that matters most on quiet playing."""
    sd = {k: torch.as_tensor(np.asarray(v)).clone() for k, v in state_dict.items()}
    sd["lin.bias"] -= silence_output(sd)
    return sd


def install(runs_dir, rate=96000, settings=SETTINGS):
    """Writes each setting's best checkpoint as its resource (output offset at silence removed):
    the 96 kHz ones padded to the shipped byte size, the others in their shortest form."""
    for s in settings:
        name = resource_name(s, rate)
        sd = without_silence_offset(torch.load(os.path.join(runs_dir, s, "best.pt"), map_location="cpu"))
        path = os.path.join(MODELS_DIR, name + ".json")
        n = write(sd, path, RESOURCE_SIZES.get(name))
        print(f"{path}: {n} bytes, output at silence {1e3 * silence_output(sd):+.5f} mV")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checkpoint", nargs="?")
    ap.add_argument("out", nargs="?")
    ap.add_argument("--size", type=int)
    ap.add_argument("--install", nargs="?", const=os.path.join(HERE, "runs"), metavar="RUNS_DIR")
    ap.add_argument("--rate", type=int, default=96000, choices=TRAINED_RATES,
                    help="the rate the networks were trained at (names the resources)")
    ap.add_argument("--settings", default=",".join(SETTINGS),
                    help="with --install: the settings to write (comma-separated)")
    a = ap.parse_args()
    if a.install:
        settings = a.settings.split(",")
        unknown = set(settings) - set(SETTINGS)
        if unknown:
            ap.error(f"unknown settings: {', '.join(sorted(unknown))}")
        install(a.install, a.rate, settings)
        return
    sd = torch.load(a.checkpoint, map_location="cpu")
    n = write(sd, a.out, a.size)
    print(f"{a.out}: {n} bytes")


if __name__ == "__main__":
    main()
