#!/usr/bin/python3
"""Compares two modhost renders (CSV and status log) of the same patch: the samples must agree to a
relative tolerance (the C libraries' sin/cos/pow may differ in the last bit) and the logs exactly."""
import json
import sys

import numpy as np


def load_csv(path):
    with open(path) as f:
        header = f.readline().strip().split(",")
    data = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
    return header, data


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: compare.py A.csv B.csv A.log B.log RELATIVE_TOLERANCE")
    a_csv, b_csv, a_log, b_log, tol = sys.argv[1:6]
    tol = float(tol)
    ha, a = load_csv(a_csv)
    hb, b = load_csv(b_csv)
    problems = []
    if ha != hb:
        problems.append(f"columns differ: {ha} vs {hb}")
    elif a.shape != b.shape:
        problems.append(f"shapes differ: {a.shape} vs {b.shape}")
    else:
        scale = np.maximum(np.abs(a), np.abs(b))
        # below 1e-30 both are zero for any listener; subnormal flushes may differ in the last bit
        bad = np.abs(a - b) > tol * scale + 1e-30
        if bad.any():
            row, col = np.argwhere(bad)[0]
            problems.append(f"{int(bad.sum())} samples differ; first at clock {int(a[row, 0])}, "
                            f"{ha[col]}: {a[row, col]!r} vs {b[row, col]!r}")
    with open(a_log) as f:
        la = json.load(f)
    with open(b_log) as f:
        lb = json.load(f)
    if la != lb:
        problems.append("status logs differ")
    for p in problems:
        print("  " + p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
