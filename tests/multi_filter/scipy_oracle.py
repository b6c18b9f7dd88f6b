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
     sosfilt with the calculator's coefficients (output × 10);
  5. measures the gain of a steady sine through the cascade over a table of cases, from the lowest
     centre frequencies to 0.45 × the rate at 44.1, 48 and 96 kHz, against the exact cookbook cascade
     in double precision (see STEADY_CASES).
Usage: scipy_oracle.py MODHOST PLUGIN_DIR
"""
import csv
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal
from scipy.io import wavfile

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
    """The plug-in's design: sine, cosine and sinh from the tables in single precision. The poles and
    the notch's zeros take cos w0 from the half-angle forms (1 - 2 sin²(w0/2), 2 cos²(w0/2) - 1) where
    the table's cosine is beyond ±2/3, from the table's cosine between; the LP and HP numerators take
    1 ∓ cos w0 from the table's cosine, and from the half-angle forms within 0.1 rad of 0 and pi. The
    formulas run in double, each coefficient rounded once; b2 is held inside (-1, 1) and b1 is the float
    next to -2c·g that brings 1 + b1 + b2 (1 - b1 + b2 where c < 0) nearest to 2(1 - c)·g (2(1 + c)·g),
    kept above 0."""
    nyquist = f32(0.5) * f32(rate)
    hz, octaves = f32(hz), f32(octaves)
    assert 0 < hz < nyquist and 0 < octaves <= 20
    w0 = f32(hz * f32(f32(2 * np.pi) / f32(rate)))
    s = lerp(SINE, f32(f32(100) * w0))
    t = min(f32(f32(f32(f32(np.log(2) / 2) * octaves) * w0) / s), f32(85))
    alpha = float(f32(s * lerp(SINH, f32(f32(10) * t))))
    table_cosine = lerp(SINE, f32(f32(50 * np.pi) + f32(f32(100) * w0)))
    half_sine = float(lerp(SINE, f32(f32(50) * w0)))
    half_cosine = float(lerp(SINE, f32(f32(50 * np.pi) + f32(f32(50) * w0))))
    low_form, high_form = 2.0 * half_sine * half_sine, 2.0 * half_cosine * half_cosine
    two_thirds = f32(f32(2) / f32(3))
    c = 1.0 - low_form if table_cosine > two_thirds else (
        high_form - 1.0 if table_cosine < -two_thirds else float(table_cosine))
    one_minus_c, one_plus_c = 1.0 - float(table_cosine), 1.0 + float(table_cosine)
    if w0 < f32(0.1):
        one_minus_c, one_plus_c = low_form, 2.0 - low_form
    elif w0 > f32(f32(np.pi) - f32(0.1)):
        one_minus_c, one_plus_c = 2.0 - high_form, high_form
    feed = {"LP": [one_minus_c / 2, one_minus_c, one_minus_c / 2], "HP": [one_plus_c / 2, -one_plus_c, one_plus_c / 2],
            "BP": [alpha, 0.0, -alpha], "Notch": [1.0, -2 * c, 1.0]}[kind]
    g = 1.0 / (1.0 + alpha)
    below_one = float(np.nextafter(f32(1), f32(0)))
    b2 = min(max(float(f32((1.0 - alpha) * g)), -below_one), below_one)
    low_half = c > 0
    edge = 2.0 * ((1.0 - c) if low_half else (1.0 + c)) * g
    error = lambda b1: abs((1.0 + b1 + b2 if low_half else 1.0 - b1 + b2) - edge)
    b1 = f32(-2.0 * c * g)
    b1 = float(min([np.nextafter(b1, f32(-2)), b1, np.nextafter(b1, f32(2))], key=lambda v: (error(float(v)), v != b1)))
    if not 1.0 + b1 + b2 > 0:
        b1 = float(f32(-1.0 - b2))
        while not 1.0 + b1 + b2 > 0:
            b1 = float(np.nextafter(f32(b1), f32(2)))
    if not 1.0 - b1 + b2 > 0:
        b1 = float(f32(1.0 + b2))
        while not 1.0 - b1 + b2 > 0:
            b1 = float(np.nextafter(f32(b1), f32(-2)))
    coefficients = [f32(v * g) for v in feed] + [f32(b1), f32(b2)]
    if kind == "Notch":
        coefficients[1] = f32(b1)
    return coefficients


def cookbook(kind, s, c, h, c_poles=None):
    """The normalised cookbook biquad from the sine and cosine of w0 and the sinh term, in double;
    `c_poles` (default c) is the cosine of the poles and of the notch's zeros, c that of the lowpass
    and highpass numerators."""
    alpha = s * h
    cp = c if c_poles is None else c_poles
    b = {"LP": [(1 - c) / 2, 1 - c, (1 - c) / 2], "HP": [(1 + c) / 2, -(1 + c), (1 + c) / 2],
         "BP": [alpha, 0, -alpha], "Notch": [1, -2 * cp, 1]}[kind]
    a = [1 + alpha, -2 * cp, 1 - alpha]
    return np.array(b) / a[0], np.array(a) / a[0]


def ideal_terms(hz, octaves, rate=RATE):
    """Exact sin w0, cos w0 and sinh(ln2/2 · BW · w0 / sin w0), with the largest error that linear
    interpolation in the plug-in's tables can leave in each: step² / 8 × the largest second derivative
    over the step (sin: 0.01 rad, sinh: 0.1); for the cosine, that of the table's cosine (the
    numerators) and that of the cosine of the poles (from the half-angle forms where |cos w0| > 2/3:
    2.5e-5 × (1 - |cos w0|), with the first step's 1.7e-5)."""
    w0 = 2 * np.pi * hz / rate
    s, c = np.sin(w0), np.cos(w0)
    x = np.log(2) / 2 * octaves * w0 / s
    h = np.sinh(x)
    poles = 2 * 1.7e-5 * (1 - abs(c)) if abs(c) > 2 / 3 else 0.01 ** 2 / 8
    return (s, c, h), (0.01 ** 2 / 8 * abs(np.sin(w0 + 0.01)), 0.01 ** 2 / 8 * 1.0,
                       0.1 ** 2 / 8 * np.sinh(np.ceil(x * 10) / 10), poles)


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


def render_wav(modhost, plugins, patch):
    """Renders `patch` to a float WAV file: {output: samples}, for long renders of many instances."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "patch.json")
        out = os.path.join(tmp, "out.wav")
        with open(path, "w") as f:
            json.dump(patch, f)
        done = subprocess.run([modhost, "render", path, "--plugins", plugins, "-o", out],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0 and "without WAV support" in done.stderr:   # the 32-bit modhost
            csv_out = os.path.join(tmp, "out.csv")
            subprocess.run([modhost, "render", path, "--plugins", plugins, "--csv", csv_out], check=True,
                           stdout=subprocess.DEVNULL)
            data = np.loadtxt(csv_out, delimiter=",", skiprows=1, ndmin=2)[:, 1:]
            return {name: data[:, i] for i, name in enumerate(patch["outputs"])}
        done.check_returncode()
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", wavfile.WavFileWarning)
            _, data = wavfile.read(out)
    data = data.reshape(len(data), -1)
    return {name: data[:, i].astype(np.float64) for i, name in enumerate(patch["outputs"])}


def relative_error(actual, expected):
    return float(np.max(np.abs(actual.astype(np.float64) - expected)) / np.max(np.abs(expected)))


failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


# --- 5. steady sines against the exact cascade ---------------------------------------------------------
#
# Goal: wherever the exact cascade's gain is above -80 dB, the measured gain is within 0.5 dB per stage
# of it; where the exact gain is below -80 dB, so is the measured one. Float coefficients themselves
# limit how low a design can go: the exact design rounded to float coefficients ("rounded" below:
# the worst of b1 rounded to nearest and its two float neighbours, the choice the plug-in makes) errs
# too, most in a notch near its zero, whose place float coefficients fix only to about 6e-8 / sin w0.
# Where that rounded design misses the goal, its own error is added to the tolerance (the measured
# gain may not be further from the exact one than the rounded design plus 0.5 dB per stage); the
# report prints every case where that allowance was needed.
#
# (rate, type, centre Hz, octaves, stages, tones Hz); tones of None are f0 / 2, f0 and 2·f0.
STEADY_CASES = [
    # The lowest centres of the goal: 20 Hz at 44.1 and 48 kHz, 40 Hz at 96 kHz.
    (44100, "LP", 20, 1, 4, [10, 20, 55]),   # 55 Hz at 5 V: 2.3 mV from the exact cascade
    (44100, "LP", 20, 1, 2, [80]),
    (44100, "LP", 20, 0.5, 2, None), (44100, "LP", 20, 20, 8, [10, 20, 80]), (44100, "HP", 20, 0.5, 8, [10, 14, 20, 40]),
    (44100, "HP", 20, 3, 2, None), (44100, "BP", 20, 0.5, 2, None), (44100, "BP", 20, 3, 8, None),
    (44100, "Notch", 20, 1, 2, None), (44100, "Notch", 20, 3, 8, [10, 14, 28, 40]),
    (48000, "LP", 20, 0.5, 8, None), (48000, "HP", 20, 2, 4, None), (48000, "BP", 20, 1, 8, None),
    (48000, "Notch", 20, 0.5, 4, [10, 17, 24, 40]),
    (96000, "LP", 40, 0.5, 2, None), (96000, "LP", 40, 3, 8, None), (96000, "HP", 40, 0.5, 8, [30, 40, 80]),
    (96000, "BP", 40, 1, 2, None), (96000, "Notch", 40, 2, 4, [20, 30, 55, 80]),
    # Further up, where the cosine table has always served.
    (44100, "LP", 30, 2, 8, None), (44100, "HP", 60, 1, 2, None), (44100, "LP", 200, 0.5, 8, None),
    (44100, "HP", 1000, 3, 2, None), (44100, "BP", 5000, 1, 4, None), (44100, "Notch", 700, 1, 2, [500, 650, 750, 1000]),
    (44100, "LP", 19845, 0.5, 2, [9922, 15000]), (44100, "HP", 19845, 2, 8, [9922, 15000, 19845]),
    (48000, "LP", 21600, 1, 2, [10800, 21600]), (96000, "HP", 43200, 0.5, 2, [21600, 43200]),
    (96000, "LP", 43200, 5, 8, [21600, 43200]), (96000, "BP", 1000, 0.5, 8, None),
    # Below the goal's range: stable, and below -80 dB where the exact cascade is.
    (96000, "LP", 15, 2, 8, [40]),           # amplified 40 Hz 47 times while the cosine came from the table
    (44100, "LP", 8, 1, 4, [20, 40]), (44100, "LP", 5, 0.5, 8, [20, 40]), (96000, "LP", 2, 1, 8, [20]),
    (48000, "BP", 10, 0.3, 8, [20, 40]),
    (44100, "LP", 0.000001, 1, 2, [20]), (96000, "HP", 10, 1, 8, [20, 40]),
]
STEADY_AMP = 5.0   # volts


def grid_cases():
    """A systematic sweep besides the hand-picked cases: at each rate seven centres from the lowest of
    the goal to 0.45 × the rate, each type at each, with bandwidths from 0.5 to 20 octaves and 2 to 8
    stages taken in turn; tones at f0 / 2, f0 and 1.5·f0 (those below 0.48 × the rate)."""
    settings = [(0.5, 2), (1, 8), (2, 4), (5, 3), (20, 6), (0.7, 5), (3, 7), (1.5, 2), (0.5, 4)]
    cases = []
    for rate in (44100, 48000, 96000):
        low = 40.0 if rate == 96000 else 20.0
        for i, hz in enumerate([low, 1.5 * low, 3 * low, 10 * low, 0.02 * rate, 0.1 * rate, 0.45 * rate]):
            for j, kind in enumerate(["LP", "HP", "BP", "Notch"]):
                octaves, stages = settings[(i + 2 * j) % len(settings)]
                tones = [t for t in (hz / 2, hz, 1.5 * hz) if t < 0.48 * rate]
                cases.append((rate, kind, hz, octaves, stages, tones))
    return cases


def exact_cascade(kind, hz, octaves, rate):
    """The cookbook biquad in double precision, from exact sin, cos and sinh."""
    w0 = 2 * np.pi * hz / rate
    s, c = np.sin(w0), np.cos(w0)
    return cookbook(kind, s, c, np.sinh(np.log(2) / 2 * octaves * w0 / s))


def gain_db(b, a, stages, tone, rate):
    h = signal.freqz(b, a, worN=[tone], fs=rate)[1][0]
    return 20 * stages * np.log10(max(abs(h), 1e-300))


def settling(kind, hz, octaves, stages, rate, window):
    """Samples after which every mode of the exact cascade that would not look like a smooth drift
    over the fitting window has decayed to 1e-13 of its start (a mode of N equal poles: n^(N-1)·|p|^n)."""
    _, a = exact_cascade(kind, hz, octaves, rate)
    longest = 0.0
    for p in np.roots(a):
        tau = -1.0 / np.log(abs(p))
        if abs(p.imag) <= 1e-12 and tau > 5 * window:
            continue   # a slow real pole: a smooth drift over the window, fitted away
        longest = max(longest, tau)
    n = 1.0
    while longest > 0 and (n ** (stages - 1)) / math.factorial(stages - 1) * np.exp(-n) > 1e-13:
        n += 0.5
    return int(n * longest)


def steady_gain(y, tone, rate, window):
    """The gain of the tone in the last `window` samples: least squares of sine, cosine and a
    polynomial drift of degree 4 (the slow real poles of wide lowpasses still settle)."""
    seg = y[-window:]
    n = np.arange(len(y) - window, len(y), dtype=np.float64)
    phase = 2 * np.pi * np.mod(tone / rate * n, 1.0)
    u = np.linspace(-1, 1, window)
    basis = np.column_stack([np.sin(phase), np.cos(phase)] + [u ** k for k in range(5)])
    coef, *_ = np.linalg.lstsq(basis, seg, rcond=None)
    return float(np.hypot(coef[0], coef[1]) / (STEADY_AMP / 10.0))


def steady_sines(modhost, plugins):
    runs = []
    for rate, kind, hz, octaves, stages, tones in STEADY_CASES + grid_cases():
        for tone in tones or [hz / 2, hz, 2 * hz]:
            window = int(round(max(16, 8192 * tone / rate)) * rate / tone)   # whole periods
            settle = settling(kind, hz, octaves, stages, rate, window)
            runs.append(dict(rate=rate, kind=kind, hz=hz, octaves=octaves, stages=stages, tone=tone, window=window,
                             frames=settle + window))
    # One render per rate and length class, so that short cases do not run as long as the longest.
    for r in runs:
        r["group"] = (r["rate"], int(np.ceil(np.log2(r["frames"]))))
    worst = {}
    for key in sorted({r["group"] for r in runs}):
        group = [r for r in runs if r["group"] == key]
        rate = key[0]
        frames = max(r["frames"] for r in group)
        instances = []
        for i, r in enumerate(group):
            instances.append({"name": "f%d" % i, "plugin": "multi_filter",
                              "pins": {"Filter Type": r["kind"], "Center Freq": r["hz"], "Bandwidth": r["octaves"],
                                       "Filter Stages": r["stages"]},
                              "signals": {"Input": {"shape": "sine", "freq": r["tone"], "amp": STEADY_AMP}}})
        out = render_wav(modhost, plugins, {"sample_rate": rate, "block_size": 1024, "frames": frames,
                                            "instances": instances,
                                            "outputs": ["f%d.Output" % i for i in range(len(group))]})
        for i, r in enumerate(group):
            y = out["f%d.Output" % i]
            measured = 20 * np.log10(max(steady_gain(y, r["tone"], rate, r["window"]), 1e-300))
            b, a = exact_cascade(r["kind"], r["hz"], r["octaves"], rate)
            exact = gain_db(b, a, r["stages"], r["tone"], rate)
            variants = []
            for step in (-1, 0, 1):   # b1 (and the notch's a1, which equals it) moved by a float step
                bf, af = b.astype(f32), a.astype(f32)
                for _ in range(abs(step)):
                    af[1] = np.nextafter(af[1], f32(2 * step))
                if r["kind"] == "Notch":
                    bf[1] = af[1]   # the notch: a1 = -2c·g = b1
                variants.append(gain_db(bf, af, r["stages"], r["tone"], rate))
            rounded = max(variants, key=lambda v: abs(v - exact))
            n = r["stages"]
            what = "%s %g Hz %g oct %d stages at %g kHz, %g Hz tone: %.2f dB, exact %.2f, rounded %.2f" % (
                r["kind"], r["hz"], r["octaves"], n, rate / 1000, r["tone"], measured, exact, rounded)
            if exact > -80:
                allowance = abs(rounded - exact) if abs(rounded - exact) > 0.25 * n else 0.0
                error = abs(measured - exact)
                check(error <= 0.5 * n + allowance, "%s; %.3f dB per stage%s" % (
                    what, error / n, " (the rounded design errs by %.3f)" % (allowance / n) if allowance else ""))
                in_goal = r["octaves"] >= 0.5 and r["hz"] >= (40 if rate == 96000 else 20)
                if in_goal and not allowance:
                    worst[(rate, r["kind"])] = max(worst.get((rate, r["kind"]), 0.0), error / n)
            else:
                limit = max(-80.0, max(variants) + 0.5 * n)
                check(measured <= limit and np.all(np.isfinite(y)), "%s; below %.0f dB" % (what, limit))
    for rate, kind in sorted(worst):
        print("worst error per stage at %g kHz, %s: %.3f dB (centres and bandwidths of the goal)" % (
            rate / 1000, kind, worst[(rate, kind)]))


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
    (s, c, h), (es, ec, eh, ecp) = ideal_terms(1000.0, 3.0)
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
                for dcp in (-ecp, ecp):
                    for dh in (-eh, eh):
                        corner = signal.freqz(*cookbook(kind, s + ds, c + dc, h + dh, c + dcp), worN=freqs,
                                              fs=RATE)[1] ** 2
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

    # 5. Steady sines over the table of cases.
    steady_sines(modhost, plugins)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
