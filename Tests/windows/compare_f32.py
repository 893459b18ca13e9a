#!/usr/bin/python3
"""compare_f32.py A.f32 B.f32 SHARE: raw float32 files of equal length whose largest difference is
at most SHARE of B's peak. Prints the figures; exits 1 otherwise."""
import array
import sys


def read(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return samples


a, b, share = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3])
peak = max((abs(x) for x in b), default=0.0)
if len(a) != len(b) or len(b) == 0 or peak == 0.0 or any(x != x for x in a):
    print(f"lengths {len(a)} and {len(b)}, peak {peak}, or not-a-number samples")
    sys.exit(1)
worst = max(abs(x - y) for x, y in zip(a, b))
print(f"max difference {worst:.3g}, peak {peak:.4g}")
sys.exit(0 if worst <= share * peak else 1)
