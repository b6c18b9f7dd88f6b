#!/usr/bin/python3
"""Independent oracle for multi_filter: scipy filters the same signals through the same biquads.

Renders patches with modhost's command line, then
  1. computes the LP/HP/BP/Notch coefficients at 1 kHz / 3 octaves in single precision from the table
     definitions (its own code, not the plug-in's) and checks the four-digit values;
  2. filters an impulse and a noise burst through the cascade with scipy.signal.sosfilt and requires
     the plug-in's output to agree to 1e-5 of its peak over 10,000 samples;
  3. compares the cascade's magnitude response with freqz of the ideal cookbook biquad (exact sin,
     cos, sinh) and prints the deviation the table interpolation leaves;
  4. wires rbj_coeff and analog_lp_coeff into multi_filter's Custom inputs and checks the chain against
     sosfilt with the calculator's coefficients (output × 10).
Usage: scipy_oracle.py MODHOST PLUGIN_DIR
"""
import csv
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

f32 = np.float32
RATE = 44100
FRAMES = 10000
TOLERANCE = 1e-5   # peak difference relative to the peak of scipy's output

# --- the coefficient set, from the definitions of the tables, in single precision ---------------------

SINE = np.array([np.sin(i / 100.0) for i in range(473)], dtype=f32)
SINH = np.array([np.sinh(i / 10.0) for i in range(870)], dtype=f32)


def lerp(table, x):
    x = f32(x)
    n = int(x)
    frac = f32(x - f32(n))
    return f32(table[n] + f32(f32(table[n + 1] - table[n]) * frac))


def table_coefficients(kind, hz, octaves, rate=RATE):
    nyquist = f32(0.5) * f32(rate)
    hz, octaves = f32(hz), f32(octaves)
    assert 0 < hz < nyquist and 0 < octaves <= 20
    w0 = f32(hz * f32(f32(2 * np.pi) / f32(rate)))
    s = lerp(SINE, f32(f32(100) * w0))
    c = lerp(SINE, f32(f32(50 * np.pi) + f32(f32(100) * w0)))
    t = min(f32(f32(f32(f32(np.log(2) / 2) * octaves) * w0) / s), f32(85))
    alpha = f32(s * lerp(SINH, f32(f32(10) * t)))
    one, two = f32(1), f32(2)
    feed = {"LP": [f32((one - c) / two), f32(one - c), f32((one - c) / two)],
            "HP": [f32((one + c) / two), f32(-(one + c)), f32((one + c) / two)],
            "BP": [alpha, f32(0), f32(-alpha)],
            "Notch": [one, f32(-two * c), one]}[kind]
    g = f32(one / f32(one + alpha))
    return [f32(v * g) for v in feed + [f32(-two * c), f32(one - alpha)]]


def cookbook(kind, s, c, h):
    """The normalised cookbook biquad from the sine and cosine of w0 and the sinh term, in double."""
    alpha = s * h
    b = {"LP": [(1 - c) / 2, 1 - c, (1 - c) / 2], "HP": [(1 + c) / 2, -(1 + c), (1 + c) / 2],
         "BP": [alpha, 0, -alpha], "Notch": [1, -2 * c, 1]}[kind]
    a = [1 + alpha, -2 * c, 1 - alpha]
    return np.array(b) / a[0], np.array(a) / a[0]


def ideal_terms(hz, octaves, rate=RATE):
    """Exact sin w0, cos w0 and sinh(ln2/2 · BW · w0 / sin w0), with the largest error that linear
    interpolation in the plug-in's tables can leave in each: step² / 8 × the largest second derivative
    over the step (sin: 0.01 rad, sinh: 0.1)."""
    w0 = 2 * np.pi * hz / rate
    s, c = np.sin(w0), np.cos(w0)
    x = np.log(2) / 2 * octaves * w0 / s
    h = np.sinh(x)
    return (s, c, h), (0.01 ** 2 / 8 * abs(np.sin(w0 + 0.01)), 0.01 ** 2 / 8 * 1.0,
                       0.1 ** 2 / 8 * np.sinh(np.ceil(x * 10) / 10))


def sos(coefficients, stages):
    a0, a1, a2, b1, b2 = (float(v) for v in coefficients)
    return np.array([[a0, a1, a2, 1.0, b1, b2]] * stages)


# --- the host's test signals, reproduced ----------------------------------------------------------------

def noise(frames, amp_volts, seed):
    """modhost's "noise" shape: a hash of the clock, uniform in ±amp."""
    m = 0xFFFFFFFF
    out = np.empty(frames, dtype=f32)
    for t in range(frames):
        x = (((t + 1) * 2654435761) & m) ^ ((seed * 0x9E3779B9) & m)
        x ^= x >> 16
        x = (x * 0x7feb352d) & m
        x ^= x >> 15
        x = (x * 0x846ca68b) & m
        x ^= x >> 16
        out[t] = f32(amp_volts / 10.0 * (x / 2147483648.0 - 1.0))
    return out


# --- rendering through modhost --------------------------------------------------------------------------

def render(modhost, plugins, patch):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "patch.json")
        out = os.path.join(tmp, "out.csv")
        with open(path, "w") as f:
            json.dump(patch, f)
        subprocess.run([modhost, "render", path, "--plugins", plugins, "--csv", out], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out) as f:
            rows = list(csv.reader(f))
    header = rows[0]
    data = np.array([[float(v) for v in row] for row in rows[1:]])
    return {name: data[:, i].astype(f32) for i, name in enumerate(header)}


def relative_error(actual, expected):
    return float(np.max(np.abs(actual.astype(np.float64) - expected)) / np.max(np.abs(expected)))


failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def main():
    modhost, plugins = sys.argv[1], sys.argv[2]

    # 1. The four-digit values at 44.1 kHz.
    four_digits = {"LP": [0.004310, 0.008620, 0.004310], "HP": [0.8455, -1.691, 0.8455],
            "BP": [0.1502, 0.0, -0.1502], "Notch": [0.8498, -1.682, 0.8498]}
    for kind, feed in four_digits.items():
        got = table_coefficients(kind, 1000, 3)
        want = feed + [-1.682, 0.6996]
        close = all(abs(g - w) <= 0.5e-3 * abs(w) if w else g == 0 for g, w in zip(got, want))
        check(close, "%s coefficients at 1 kHz / 3 octaves: %s" % (kind, " ".join("%.4g" % v for v in got)))

    # 2. Impulse and noise burst through 2 and 5 stages of each type.
    burst = noise(FRAMES, 5.0, 7)
    burst[2000:] = 0
    impulse = np.zeros(FRAMES, dtype=f32)
    impulse[0] = 1.0
    worst = 0.0
    for kind in four_digits:
        for stages in (2, 5):
            for name, x, source in (
                    ("impulse", impulse, {"signals": {"Input": {"shape": "impulse", "amp": 10}}}),
                    ("noise burst", burst, {"signals": {"Input": {"shape": "noise", "amp": 5, "seed": 7}},
                                            "events": [{"clock": 2000, "pin": "Input", "value": 0}]})):
                inst = {"name": "mf", "plugin": "multi_filter",
                        "pins": {"Filter Type": kind, "Filter Stages": stages, "Center Freq": 1000, "Bandwidth": 3}}
                inst.update(source)
                out = render(modhost, plugins, {"sample_rate": RATE, "block_size": 512, "call_size": 97,
                                                "frames": FRAMES, "instances": [inst], "outputs": ["mf.Output"]})
                y = out["mf.  Output"]
                ref = signal.sosfilt(sos(table_coefficients(kind, 1000, 3), stages), x.astype(np.float64))
                err = relative_error(y, ref)
                worst = max(worst, err)
                check(err <= TOLERANCE, "%s, %d stages, %s: sosfilt agrees to %.2e" % (kind, stages, name, err))

    # 3. Magnitude response of the cascade against the ideal cookbook biquad. The bound is the largest
    # deviation that the interpolation error of the three lookups can cause: the response at every
    # corner of the box (s ± es, c ± ec, h ± eh), widened by a fifth, plus a floor of 5e-6 for the
    # single-precision outputs that each stage stores (it shows in the stopbands, e.g. HP at 20 Hz).
    freqs = np.geomspace(20, 20000, 400)
    (s, c, h), (es, ec, eh) = ideal_terms(1000.0, 3.0)
    for kind in four_digits:
        inst = {"name": "mf", "plugin": "multi_filter", "pins": {"Filter Type": kind, "Filter Stages": 2},
                "signals": {"Input": {"shape": "impulse", "amp": 10}}}
        impulse_response = render(modhost, plugins, {"sample_rate": RATE, "frames": FRAMES, "instances": [inst],
                                                     "outputs": ["mf.Output"]})["mf.  Output"]
        _, response = signal.freqz(impulse_response.astype(np.float64), worN=freqs, fs=RATE)
        ideal = signal.freqz(*cookbook(kind, s, c, h), worN=freqs, fs=RATE)[1] ** 2
        bound = np.zeros(len(freqs))
        for ds in (-es, es):
            for dc in (-ec, ec):
                for dh in (-eh, eh):
                    corner = signal.freqz(*cookbook(kind, s + ds, c + dc, h + dh), worN=freqs, fs=RATE)[1] ** 2
                    bound = np.maximum(bound, np.abs(np.abs(corner) - np.abs(ideal)))
        deviation = np.abs(np.abs(response) - np.abs(ideal))
        audible = np.abs(ideal) > 10 ** (-60 / 20)
        db = float(np.max(np.abs(20 * np.log10(np.abs(response[audible]) / np.abs(ideal[audible])))))
        check(bool(np.all(deviation <= 1.2 * bound + 5e-6)),
              "%s magnitude vs ideal cookbook, 2 stages: max |dH| %.2e (interpolation bound %.2e), "
              "max %.4f dB where above -60 dB" % (kind, float(np.max(deviation)), float(np.max(bound)), db))

    # 4. Calculators wired into the Custom inputs.
    x = noise(FRAMES, 5.0, 3)
    for plugin, pins in (("rbj_coeff", {"Cutoff": 6.0, "Q": 2.0, "Filter Type": "Lowpass"}),
                         ("rbj_coeff", {"Cutoff": 4.0, "Q": 0.0, "Filter Type": "Highpass"}),
                         ("analog_lp_coeff", {"Cutoff": 6.5, "Q": 5.0, "Gain Comp": "2P"})):
        patch = {"sample_rate": RATE, "block_size": 256, "call_size": 61, "frames": FRAMES,
                 "instances": [{"name": "coeff", "plugin": plugin, "pins": pins},
                               {"name": "mf", "plugin": "multi_filter",
                                "pins": {"Filter Type": "Custom", "Filter Stages": 4},
                                "signals": {"Input": {"shape": "noise", "amp": 5, "seed": 3}}}],
                 "wires": [{"from": "coeff." + p, "to": "mf." + p} for p in ("a0", "a1", "a2", "b1", "b2")],
                 "outputs": ["mf.Output"] + ["coeff." + p for p in ("a0", "a1", "a2", "b1", "b2")]}
        out = render(modhost, plugins, patch)
        columns = [out["coeff." + p] for p in ("a0", "a1", "a2", "b1", "b2")]
        steady = all(np.all(col == col[0]) for col in columns)
        coefficients = [f32(f32(10) * col[0]) for col in columns]   # volts are coefficients
        ref = signal.sosfilt(sos(coefficients, 4), x.astype(np.float64))
        err = relative_error(out["mf.  Output"], ref)
        check(steady and err <= TOLERANCE,
              "%s %s -> multi_filter Custom, 4 stages: sosfilt agrees to %.2e" % (plugin, pins, err))

    print("worst relative difference of the filter runs: %.2e" % worst)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
