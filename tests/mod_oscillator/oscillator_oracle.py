#!/usr/bin/python3
"""An independent oracle for mod_oscillator: runs oracle_dump, then recomputes every waveform with numpy
from the same inputs (the tables, the pitch conversion, the phase accumulator reduced at each call's
end, the random generators) and checks the plug-in's output against it.

    oscillator_oracle.py ORACLE_DUMP OUTDIR
"""
import math
import os
import subprocess
import sys

import numpy as np

TOLERANCE = 1e-6          # absolute, on a ±0.5 output; see the measured worst case printed below
F32 = np.float32


def tables(rate):
    b = 13.75 / rate
    i = np.arange(257, dtype=np.float64)
    v = b * np.power(2.0, i / 256.0)
    vn = b * np.power(2.0, (i + 1) / 256.0)
    exp2 = (v.astype(F32).astype(np.float64), (vn - v).astype(F32).astype(np.float64))
    octave = {n: float(F32(2.0 ** n)) for n in range(-30, 31)}
    s = np.arange(513, dtype=np.float64)
    sv = 0.5 * np.sin(2.0 * math.pi * s / 512.0)
    svn = 0.5 * np.sin(2.0 * math.pi * (s + 1) / 512.0)
    sine = (sv.astype(F32).astype(np.float64), (svn - sv).astype(F32).astype(np.float64))
    k = float(F32(1.0 / (0.0001 * rate)))
    return exp2, octave, sine, k


def increment(v, mode, nearest, exp2, octave, k_factor):
    if mode == 1:
        return float(v) * k_factor
    x = float(v) * 2560.0
    k = float(np.rint(x)) if nearest else math.floor(x)
    f = x - k
    j = int(k) & 255
    n = (int(k) - j) // 256
    return (f * exp2[1][j] + exp2[0][j]) * octave[n]


def next_random(seed):
    seed = (seed * 196314165 + 907633515) % (1 << 32)
    signed = seed - (1 << 32) if seed >= (1 << 31) else seed
    return seed, float(F32(signed * 2.0 ** -32))


def oracle(cfg, pitch, w):
    rate = cfg['rate']
    exp2, octave, sine, k_factor = tables(rate)
    frames = len(pitch)
    call = cfg['call_size']
    # The accumulated phase of each sample (unwrapped within a call) and each sample's call.
    phase = np.empty(frames)
    p = 0.0
    wholes = []                               # floor of the accumulated phase at each call's end
    for start in range(0, frames, call):
        end = min(start + call, frames)
        if not cfg['pitch_streams']:
            inc_const = increment(pitch[0], cfg['mode'], True, exp2, octave, k_factor)
        elif cfg['accuracy'] == 0:
            inc_const = increment(pitch[start], cfg['mode'], True, exp2, octave, k_factor)
        else:
            inc_const = None
        for i in range(start, end):
            phase[i] = p
            p += inc_const if inc_const is not None else increment(pitch[i], cfg['mode'], False, exp2, octave,
                                                                    k_factor)
        wholes.append(math.floor(p))
        p -= math.floor(p)
    sp = phase + w                            # shifted phase
    g = sp - np.floor(sp)
    q = (sp + 0.25) - np.floor(sp + 0.25)
    t = np.where(q < 0.5, 2.0 * q - 0.5, 1.5 - 2.0 * q)
    y = 512.0 * sp
    ky = np.floor(y)
    jy = ky.astype(np.int64) & 511
    out = {
        1: (y - ky) * sine[1][jy] + sine[0][jy],
        2: 2.0 * t - 2.0 * t * np.abs(t),
        3: t,
        4: 2.0 * t * np.abs(t),
        5: (2.0 * g - 1.0) ** 2 - 0.5,
        6: 0.5 - (2.0 * g - 1.0) ** 2,
        7: g - 0.5,
        8: g ** 2 - 0.5,
        9: g ** 4 - 0.5,
        10: 0.5 - g,
        11: (1.0 - g) ** 2 - 0.5,
        12: (1.0 - g) ** 4 - 0.5,
        13: 0.5 - g ** 2,
        14: 0.5 - (1.0 - g) ** 2,
        15: np.where(phase - np.floor(phase) <= 0.5 + 0.5 * w, 0.5, -0.5),
        18: 0.5 * np.sin(2.0 * math.pi * g),
    }
    # Rnd and Rnd2: a draw whenever the whole cycle changes, counted in the cycles of the reduced phase.
    for wave in (16, 17):
        seed, held, slewed, last_cycle = 22222, 0.0, 0.0, 0
        o = np.empty(frames)
        for start in range(0, frames, call):
            end = min(start + call, frames)
            r = (1.0 - abs(float(w[start]))) ** 4
            for i in range(start, end):
                c = math.floor(phase[i])
                if c != last_cycle:
                    seed, held = next_random(seed)
                    last_cycle = c
                if wave == 16:
                    o[i] = held
                else:
                    slewed = slewed + r * (held - slewed)
                    o[i] = slewed
            slewed = float(F32(slewed))
            last_cycle = last_cycle - wholes[start // call]
        out[wave] = o
    return out


def main():
    dump, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    subprocess.run([dump, outdir], check=True)
    failed = False
    for name in sorted(os.listdir(outdir)):
        if not name.endswith('.csv'):
            continue
        with open(os.path.join(outdir, name)) as f:
            header = f.readline()[1:].split()
        cfg = {kv.split('=')[0]: float(kv.split('=')[1]) for kv in header}
        for key in ('mode', 'accuracy', 'call_size', 'pitch_streams', 'phase_streams'):
            cfg[key] = int(cfg[key])
        data = np.genfromtxt(os.path.join(outdir, name), delimiter=',', skip_header=1, names=True)
        pitch = data['pitch'].astype(F32)
        w = data['phase_in'].astype(F32).astype(np.float64)
        expect = oracle(cfg, pitch, w)
        worst_all = 0.0
        for wave in range(1, 19):
            got = data['w%d' % wave].astype(F32).astype(np.float64)
            want = expect[wave].astype(F32).astype(np.float64)
            worst = float(np.max(np.abs(got - want)))
            worst_all = max(worst_all, worst)
            if not worst <= TOLERANCE:
                i = int(np.argmax(np.abs(got - want)))
                print('%s waveform %d: worst %.3g at sample %d (got %.9g, want %.9g)' % (name, wave, worst, i, got[i],
                                                                                        want[i]))
                failed = True
        print('%s: 18 waveforms, worst difference %.3g' % (name, worst_all))
    print('%d passed, %d failed' % ((0, 1) if failed else (1, 0)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
