#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets (Tests/fuzz/seeds/*): small inputs that reach every
branch of the parsers quickly, valid and invalid. Regenerate with

    /usr/bin/python3 Tests/fuzz/make_seeds.py

and commit the result. State and preset seeds are JUCE ValueTree binary streams, written here the
way juce::ValueTree::writeToStream writes them (default.state matches what quorvex-render
--save-state writes for a fresh instance, byte for byte); model seeds are model texts with all
tensors present but mostly zero weights, so that each stays a few kilobytes.
"""
import json
import math
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
SEEDS = HERE / "seeds"


# --- JUCE binary ValueTree -------------------------------------------------------------------

def compressed_int(value):
    magnitude = -value if value < 0 else value
    body = b""
    while magnitude > 0:
        body += bytes([magnitude & 0xFF])
        magnitude >>= 8
    return bytes([len(body) | (0x80 if value < 0 else 0)]) + body


def string(text):
    return text.encode("utf-8") + b"\0"


class Int64(int):
    pass


def var(value):
    """juce::var::writeToStream: a byte count, a type marker, the payload."""
    if value is None:
        return compressed_int(0)
    if isinstance(value, bool):
        return compressed_int(1) + bytes([2 if value else 3])
    if isinstance(value, Int64):
        return compressed_int(9) + bytes([6]) + struct.pack("<q", value)
    if isinstance(value, int):
        return compressed_int(5) + bytes([1]) + struct.pack("<i", value)
    if isinstance(value, float):
        return compressed_int(9) + bytes([4]) + struct.pack("<d", value)
    if isinstance(value, str):
        data = value.encode("utf-8")
        return compressed_int(len(data) + 2) + bytes([5]) + data + b"\0"
    if isinstance(value, list):
        body = compressed_int(len(value)) + b"".join(var(v) for v in value)
        return compressed_int(len(body) + 1) + bytes([7]) + body
    if isinstance(value, bytes):
        return compressed_int(len(value) + 1) + bytes([8]) + value
    raise TypeError(value)


def tree(type_name, properties=(), children=()):
    out = string(type_name) + compressed_int(len(properties))
    for name, value in properties:
        out += string(name) + var(value)
    out += compressed_int(len(children))
    for child in children:
        out += child
    return out


def f32(x):
    """A parameter value as the framework stores it: a float widened to double (values beyond a
    float's range, which no parameter holds, are kept as they are)."""
    return struct.unpack("<f", struct.pack("<f", x))[0] if abs(x) < 3.4e38 or math.isnan(x) else x


DEFAULTS = {
    "AGButton": 1.0, "OVDButton": 0.0, "PhaseButton": 0.0, "ZButton": 0.0, "driveKnob": 0.1,
    "drymixKnob": 100.0, "hpKnob": 20.0, "intrimKnob": 0.0, "lpKnob": 20000.0, "outPKnob": 0.0,
    "outtrimKnob": 0.0, "powerButton": 1.0, "ultraButton": 0.0,
}


def state(values=None, name="Default", modified=False, extra_children=()):
    values = dict(DEFAULTS, **(values or {}))
    children = [tree("PARAM", [("id", pid), ("value", value if not isinstance(value, float) else f32(value))])
                for pid, value in sorted(values.items())]
    return tree("Quorvex", [("Current_Selected_Preset", name), ("Preset_Has_Been_Modified", modified)],
                children + list(extra_children))


def state_seeds():
    default = state()
    return {
        "default.state": default,
        "every-switch.state": state({"ultraButton": 1.0, "OVDButton": 1.0, "ZButton": 1.0, "AGButton": 0.0,
                                     "PhaseButton": 1.0, "driveKnob": 0.85, "drymixKnob": 40.0,
                                     "lpKnob": 9000.0, "hpKnob": 90.0, "intrimKnob": -6.5, "outPKnob": 3.25},
                                    name="Crunch"),
        "bypass.state": state({"powerButton": 0.0}, name="Off", modified=True),
        "root-only.state": tree("Quorvex"),
        # Values of every kind where numbers belong, and children nobody knows.
        "odd-values.state": state({"driveKnob": math.nan, "lpKnob": math.inf, "hpKnob": -math.inf,
                                   "outPKnob": 1e300, "intrimKnob": "12", "ultraButton": 1,
                                   "OVDButton": Int64(1 << 40), "drymixKnob": [1.0, "x", None],
                                   "ZButton": b"\x01\x02", "PhaseButton": None},
                                  name="", extra_children=[tree("PARAM", [("id", "unknownKnob"), ("value", 3.0)])]),
        # Restored as the parameter's default and as no preset name (a NaN name once reached the
        # framework's number formatting, undefined behaviour).
        "nan-value.state": state({"driveKnob": math.nan, "OVDButton": math.nan}, name="NaN value"),
        "nan-name.state": tree("Quorvex", [("Current_Selected_Preset", math.nan), ("Preset_Has_Been_Modified", False)],
                               [tree("PARAM", [("id", pid), ("value", f32(v))]) for pid, v in sorted(DEFAULTS.items())]),
        # Taken: a tree followed by bytes that are not part of it (some hosts pad their chunks).
        "padded.state": default + bytes(16),
        "foreign.state": tree("SomethingElse", [("a", True), ("b", [[1, 2], [], b""]), ("c", Int64(-5))],
                              [tree("Child", [], [tree("GrandChild")])]),
        # Refused: a property named twice (its two empty binary values once reached undefined
        # behaviour in the framework's reader), cut off, a negative count, text.
        "property-twice.state": tree("Quorvex", [("p", b""), ("q", 1), ("p", b"")]),
        "truncated.state": default[: len(default) // 2],
        "negative-count.state": string("Quorvex") + bytes([0x81, 0x01]) + compressed_int(0),
        "text.state": b"not a state at all",
    }


# --- model texts --------------------------------------------------------------------------------

HIDDEN = 40
GATES = 4 * HIDDEN


def sparse(rows, columns, every):
    """Mostly zeros, a few small weights, so that the text stays short but the network does work."""
    return [[(0.25 if (r * columns + c) % every == 0 else 0) for c in range(columns)] for r in range(rows)]


def model(input_size, drop=(), header=None):
    state_dict = {
        "rec.weight_ih_l0": sparse(GATES, input_size, 7),
        "rec.weight_hh_l0": sparse(GATES, HIDDEN, 97),
        "rec.bias_ih_l0": [0.1 if k % 40 == 0 else 0 for k in range(GATES)],
        "rec.bias_hh_l0": [0] * GATES,
        "lin.weight": [[0.5 if c % 8 == 0 else 0 for c in range(HIDDEN)]],
        "lin.bias": [0.01],
    }
    for key in drop:
        state_dict.pop(key)
    model_data = header or {"model": "SimpleRNN", "input_size": input_size, "skip": 1, "output_size": 1,
                            "unit_type": "LSTM", "num_layers": 1, "hidden_size": HIDDEN, "bias_fl": True}
    return json.dumps({"model_data": model_data, "state_dict": state_dict}, separators=(",", ":")).encode()


def model_seeds():
    return {
        "one-input.json": model(1),
        "two-inputs.json": model(2),
        "no-lin-bias.json": model(1, drop=("lin.bias",)),
        "input-size-2.9.json": b'{"model_data":{"input_size":2.9},"state_dict":{}}',
        "input-size-3.json": b'{"model_data":{"input_size":3},"state_dict":{"rec.weight_ih_l0":[[1]]}}',
        "no-header.json": b'{"state_dict":{"lin.bias":[1]}}',
        "wrong-types.json": b'{"model_data":{"input_size":true},"state_dict":{"rec.weight_ih_l0":"x"}}',
        "short-tensor.json": b'{"model_data":{"input_size":1},"state_dict":{"rec.weight_ih_l0":[[0.5],[1e39]]}}',
        "trailing-text.json": b'{"model_data":{"input_size":1}} x',
    }


# --- WAV files ---------------------------------------------------------------------------------

def chunk(name, body):
    return name + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def fmt(tag=1, channels=2, rate=48000, bits=16, block_align=None):
    block_align = channels * bits // 8 if block_align is None else block_align
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * block_align & 0xFFFFFFFF, block_align, bits))


def fmt_extensible(sub_guid, channels=2, rate=48000, bits=16):
    block_align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block_align, block_align, bits, 22, bits, 3)
                 + sub_guid)


KS_TAIL = bytes.fromhex("000010008000 00aa00389b71".replace(" ", ""))
PCM_GUID = struct.pack("<I", 1) + KS_TAIL
FLOAT_GUID = struct.pack("<I", 3) + KS_TAIL
AMBISONIC_PCM_GUID = bytes.fromhex("0100000021 07d311 8644c8c1ca000000".replace(" ", ""))


def samples(num_bytes):
    return bytes((i * 37 + 11) & 0xFF for i in range(num_bytes))


def riff(*chunks, size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


def rf64(data_bytes, *chunks):
    ds64 = chunk(b"ds64", struct.pack("<QQQI", 0, data_bytes, 0, 0))
    body = b"WAVE" + ds64 + b"".join(chunks)
    riff_size = len(body)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body[:4] + chunk(b"ds64", struct.pack("<QQQI", riff_size, data_bytes, 0, 0)) \
        + body[4 + len(ds64):]


def wav_seeds():
    stereo16 = chunk(b"data", samples(4 * 40))
    float_data = chunk(b"data", b"".join(struct.pack("<f", math.sin(i / 5.0) * 0.5) for i in range(2 * 30)))
    info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"take 1\0") + chunk(b"ISFT", b"x\0"))
    adtl = chunk(b"LIST", b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"mark\0")
                 + chunk(b"note", struct.pack("<I", 1) + b"n\0")
                 + chunk(b"ltxt", struct.pack("<IIIHHHH", 1, 10, 0, 0, 0, 0, 0) + b"region\0"))
    cue = chunk(b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 5))
    smpl = chunk(b"smpl", struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 0, 39, 0, 0))
    inst = chunk(b"inst", bytes([60, 0, 0, 0, 127, 1, 127]))
    acid = chunk(b"acid", struct.pack("<IHHfIHHf", 1, 60, 0, 0.0, 4, 4, 4, 120.0))
    bext = chunk(b"bext", b"a description".ljust(256, b"\0") + b"me".ljust(32, b"\0") + b"ref".ljust(32, b"\0")
                 + b"2026-01-0112:00:00" + struct.pack("<IIH", 0, 0, 1) + bytes(64 + 190) + b"coding\r\n")
    return {
        "pcm16-stereo.wav": riff(fmt(), stereo16),
        "pcm8-mono.wav": riff(fmt(channels=1, bits=8, rate=8000), chunk(b"data", samples(33))),
        "pcm24-stereo.wav": riff(fmt(bits=24, rate=96000), chunk(b"data", samples(6 * 20))),
        "pcm32-mono.wav": riff(fmt(channels=1, bits=32, rate=768000), chunk(b"data", samples(4 * 20))),
        "float32-stereo.wav": riff(fmt(tag=3, bits=32, rate=44100), float_data),
        "float32-non-finite.wav": riff(fmt(tag=3, channels=1, bits=32, rate=8000),
                                       chunk(b"data", struct.pack("<6f", math.inf, -math.inf, math.nan, 1e-45, -3e38, 0.5))),
        "extensible-pcm.wav": riff(fmt_extensible(PCM_GUID), stereo16),
        "extensible-float.wav": riff(fmt_extensible(FLOAT_GUID, bits=32), float_data),
        "extensible-ambisonic.wav": riff(fmt_extensible(AMBISONIC_PCM_GUID, channels=1), chunk(b"data", samples(2 * 25))),
        "rf64.wav": rf64(4 * 40, fmt(), chunk(b"data", samples(4 * 40))[:4] + struct.pack("<I", 0xFFFFFFFF) + samples(4 * 40)),
        "metadata.wav": riff(bext, fmt(), info, adtl, cue, smpl, inst, acid, chunk(b"iXML", b"<BWFXML/>"),
                             chunk(b"JUNK", bytes(7)), stereo16),
        "trailing-chunk.wav": riff(fmt(), stereo16, chunk(b"LIST", b"INFO" + chunk(b"ICMT", b"after\0"))),
        # Once overran a heap buffer in the framework's XML reader (invalid UTF-8 after a tag name)
        # when its WAV reader parsed the file's metadata; the reader now sees only the data chunk.
        "ixml-invalid-utf8.wav": riff(fmt(), chunk(b"iXML", b"<BW\xc1\xa7\xb2\xb3\xfb\xc1"), stereo16),
        # Refused: each shows one way the check and the reader could disagree, or a costly claim.
        "two-data-chunks.wav": riff(fmt(), stereo16, chunk(b"data", samples(4 * 200))),
        "two-format-chunks.wav": riff(fmt(), fmt(tag=3, bits=32), stereo16),
        "data-before-format.wav": riff(chunk(b"data", samples(8)), fmt()),
        "empty-chunk-before-data.wav": riff(fmt(), chunk(b"abcd", b""), stereo16),
        "cut-short.wav": riff(fmt(), stereo16)[:100],
        "huge-rate.wav": riff(fmt(channels=1, rate=2147483647), chunk(b"data", samples(32))),
        "rf64-size-disagrees.wav": rf64(4 * 20, fmt(), chunk(b"data", samples(4 * 40))),
        "chunk-past-end.wav": riff(fmt(), stereo16, b"bext" + struct.pack("<I", 0xFFFFFFF0)),
        "not-wav.wav": b"RIFF\x04\x00\x00\x00AVI ",
    }


def write(folder, seeds):
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write(SEEDS / "state", state_seeds())
    write(SEEDS / "model", model_seeds())
    write(SEEDS / "wav", wav_seeds())
    total = sum(p.stat().st_size for p in SEEDS.rglob("*") if p.is_file())
    print(f"seeds written to {SEEDS} ({total} bytes)")
