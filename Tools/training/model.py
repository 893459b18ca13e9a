"""The network the plug-in runs: one LSTM layer of 40 units, a dense layer 40 -> 1, and the dry
input added to the output (the skip connection)."""
import torch

HIDDEN = 40


class SimpleRNN(torch.nn.Module):
    def __init__(self, hidden=HIDDEN):
        super().__init__()
        self.rec = torch.nn.LSTM(1, hidden, batch_first=True)
        self.lin = torch.nn.Linear(hidden, 1)

    def forward(self, x, state=None):
        """x: (batch, time, 1). Returns (output, state)."""
        h, state = self.rec(x, state)
        return self.lin(h) + x, state

    @torch.no_grad()
    def run(self, x, chunk=4096):
        """Runs a long 1-D signal (numpy or tensor) from zero state; returns a numpy array."""
        import numpy as np
        x = torch.as_tensor(np.asarray(x, dtype=np.float32)).reshape(1, -1, 1)
        outs, state = [], None
        for k in range(0, x.shape[1], chunk):
            y, state = self(x[:, k:k + chunk], state)
            outs.append(y)
        return torch.cat(outs, 1).reshape(-1).numpy()
