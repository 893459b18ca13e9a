"""Tests of the training pipeline where it could go wrong without anyone noticing:
the model text layout, the model text against PyTorch through RT_LSTM itself, the folding of the
training scale into the weights, and the circuit simulator against its analytic small-signal
transfer function.

usage: test_training.py [--runner PATH/quorvex_model_run]   (without a runner the RT_LSTM test skips)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import circuit  # noqa: E402
import export  # noqa: E402
from model import SimpleRNN  # noqa: E402
from train import fold_scale  # noqa: E402

RUNNER = None


def trained_looking_net(seed=1):
    """A network with weights of the size training produces (larger than PyTorch's init)."""
    torch.manual_seed(seed)
    net = SimpleRNN()
    with torch.no_grad():
        for p in net.parameters():
            p.normal_(0.0, 0.2)
        net.rec.weight_ih_l0.mul_(20.0)
    return net


class ExportLayout(unittest.TestCase):
    def test_text_is_one_ascii_line_with_header_and_six_tensors_of_the_right_shapes(self):
        net = trained_looking_net()
        text = export.to_text(net.state_dict())
        self.assertTrue(text.isascii())
        self.assertNotIn("\n", text)
        doc = json.loads(text)
        self.assertEqual(list(doc), ["model_data", "state_dict"])
        self.assertEqual(doc["model_data"], {"model": "SimpleRNN", "input_size": 1, "skip": 1, "output_size": 1,
                                             "unit_type": "LSTM", "num_layers": 1, "hidden_size": 40,
                                             "bias_fl": True})
        shapes = {k: np.asarray(v).shape for k, v in doc["state_dict"].items()}
        self.assertEqual(shapes, {"rec.weight_ih_l0": (160, 1), "rec.weight_hh_l0": (160, 40),
                                  "rec.bias_ih_l0": (160,), "rec.bias_hh_l0": (160,),
                                  "lin.weight": (1, 40), "lin.bias": (1,)})

    def test_every_number_reads_back_as_the_same_float32_with_at_most_17_digits(self):
        net = trained_looking_net()
        for size in (None, export.RESOURCE_SIZES["model_base"]):
            text = export.to_text(net.state_dict(), size)
            back = export.load_text(text)
            for k, v in net.state_dict().items():
                np.testing.assert_array_equal(back[k].reshape(v.shape), v.numpy(), err_msg=k)
            for number in re.findall(r"-?\d[\d.]*(?:e[-+]?\d+)?", text.split('"state_dict"')[1]):
                digits = re.sub(r"e.*", "", number).replace("-", "").replace(".", "").lstrip("0")
                self.assertLessEqual(len(digits), 17, number)

    def test_padding_gives_exactly_the_resource_sizes(self):
        net = trained_looking_net()
        for name, size in export.RESOURCE_SIZES.items():
            self.assertEqual(len(export.to_text(net.state_dict(), size).encode("ascii")), size, name)

    def test_the_embedded_models_have_the_layout_and_sizes(self):
        for name, size in export.RESOURCE_SIZES.items():
            path = os.path.join(export.MODELS_DIR, name + ".json")
            with open(path, "rb") as f:
                raw = f.read()
            self.assertEqual(len(raw), size, name)
            export.load_text(raw.decode("ascii"))

    def test_the_networks_of_the_other_trained_rates_have_the_layout(self):
        for rate in export.TRAINED_RATES[1:]:
            for s in export.SETTINGS:
                with open(os.path.join(export.MODELS_DIR, export.resource_name(s, rate) + ".json"), "rb") as f:
                    export.load_text(f.read().decode("ascii"))


class ScaleFolding(unittest.TestCase):
    def test_folded_network_on_x_equals_trained_network_on_scaled_x(self):
        net = trained_looking_net(2)
        scale = 10.0
        folded = SimpleRNN()
        folded.load_state_dict(fold_scale(net.state_dict(), scale))
        x = 0.01 * np.random.default_rng(3).standard_normal(4000)
        np.testing.assert_allclose(folded.run(x), net.run(x * scale) / scale, atol=1e-6)


@unittest.skipIf("--runner" not in sys.argv, "needs --runner quorvex_model_run")
class ExportAgainstRtLstm(unittest.TestCase):
    def test_rtlstm_output_of_the_exported_text_equals_pytorch(self):
        net = trained_looking_net(4)
        rng = np.random.default_rng(5)
        x = np.concatenate([0.3 * rng.standard_normal(3000), 0.003 * rng.standard_normal(3000),
                            np.sin(np.arange(6000) * 0.05)]).astype(np.float32)
        with tempfile.TemporaryDirectory() as tmp:
            model = os.path.join(tmp, "m.json")
            export.write(net.state_dict(), model, export.RESOURCE_SIZES["model_ovd"])
            fin, fout = os.path.join(tmp, "in.f32"), os.path.join(tmp, "out.f32")
            x.tofile(fin)
            subprocess.run([RUNNER, model, fin, fout, "300"], check=True)
            rt = np.fromfile(fout, dtype=np.float32)
        reference = net.run(x)
        self.assertEqual(rt.shape, x.shape)
        self.assertLessEqual(float(np.max(np.abs(rt - reference))), 1e-4, "RT_LSTM differs from PyTorch")
        # the check is not trivially met: the network is far from the identity
        self.assertGreater(float(np.max(np.abs(reference - x))), 0.1)


class CircuitSmallSignal(unittest.TestCase):
    def test_gain_and_phase_of_all_settings_match_the_analytic_transfer_function(self):
        rate = circuit.AUDIO_RATE
        n = int(0.25 * rate)
        t = np.arange(n) / rate
        settle = int(0.15 * rate)
        for setting in circuit.SETTINGS:
            for f in (100.0, 1000.0, 3000.0, 8000.0):
                # 0.1 mV: the diodes stay in their linear region
                x = 1e-4 * np.sin(2 * np.pi * f * t)
                y = circuit.simulate(x, setting)
                probe = np.exp(-2j * np.pi * f * t[settle:])
                measured = np.mean(y[settle:] * probe) / np.mean(x[settle:] * probe)
                expected = circuit.small_signal_response(setting, [f])[0]
                with self.subTest(setting=setting, f=f):
                    self.assertAlmostEqual(20 * np.log10(abs(measured)), 20 * np.log10(abs(expected)), delta=0.1)
                    self.assertLess(abs(np.angle(measured / expected)), 0.01)

    def test_overdrive_compresses_and_stays_symmetric_at_guitar_levels(self):
        rate = circuit.AUDIO_RATE
        t = np.arange(int(0.1 * rate)) / rate
        gains = []
        for amp in (0.001, 0.3):
            x = amp * np.sin(2 * np.pi * 1000 * t)
            y = circuit.simulate(x, "ovd")
            gains.append(np.std(y[len(y) // 2:]) / np.std(x[len(x) // 2:]))
            np.testing.assert_allclose(circuit.simulate(-x, "ovd"), -y, atol=1e-9)
        self.assertLess(gains[1], 0.5 * gains[0])


if __name__ == "__main__":
    if "--runner" in sys.argv:
        i = sys.argv.index("--runner")
        RUNNER = sys.argv[i + 1]
        del sys.argv[i:i + 2]
    unittest.main()
