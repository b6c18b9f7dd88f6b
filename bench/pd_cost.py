#!/usr/bin/python3
"""The cost of the six Pd objects in Pd against the same patch in modhost (a benchmark, not a test).

    bench/pd_cost.py BUILD [SECONDS]

One patch: mod_oscillator~ into hahdsr_envelope~'s gate, chorus_driver~, multi_filter~ filtering
the oscillator, rbj_coeff~ and analog_lp_coeff~ streaming from the chorus, every outlet recorded
nowhere (Pd: [outlet~]-less, DSP on). Pd -batch runs it as fast as it can; the time of the same
patch without the objects is taken off. modhost renders the same instances and wires at block 64
to a CSV-less run (-o /dev/null is not allowed: a WAV in a temporary folder)."""
import json
import os
import subprocess
import sys
import tempfile
import time

RATE = 44100


def best_of(cmd, n=5):
    best = None
    for _ in range(n):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        d = time.perf_counter() - t
        best = d if best is None else min(best, d)
    return best


def pd_patch(path, seconds, objects):
    lines = ["#N canvas 0 0 600 400 12;", "#X obj 10 10 loadbang;", "#X msg 10 40 \\; pd dsp 1;",
             "#X obj 10 70 delay %d 1 samp;" % int(seconds * RATE), "#X msg 10 100 \\; pd quit;"]
    conn = ["#X connect 0 0 1 0;", "#X connect 0 0 2 0;", "#X connect 2 0 3 0;"]
    if objects:
        lines += ["#X obj 10 130 mod_oscillator~ pitch 5 waveform 7;",          # 4
                  "#X obj 10 160 hahdsr_envelope~ attack_s 0.1 release_s 0.2;",     # 5
                  "#X obj 10 190 chorus_driver~ pitch 4;",                      # 6
                  "#X obj 10 220 multi_filter~ center_freq 2000;",              # 7
                  "#X obj 10 250 rbj_coeff~;",                                  # 8
                  "#X obj 10 280 analog_lp_coeff~;"]                            # 9
        conn += ["#X connect 4 0 5 0;", "#X connect 4 0 7 0;", "#X connect 6 0 8 0;", "#X connect 6 1 9 0;"]
    with open(path, "w") as f:
        f.write("\n".join(lines + conn) + "\n")


def modhost_patch(path, seconds):
    patch = {"sample_rate": RATE, "block_size": 64, "seconds": seconds, "instances": [
        {"name": "osc", "plugin": "mod_oscillator", "pins": {"Pitch": 5, "Waveform": 7}},
        {"name": "env", "plugin": "hahdsr_envelope", "pins": {"Attack (s)": 0.1, "Release (s)": 0.2}},
        {"name": "chorus", "plugin": "chorus_driver", "pins": {"Pitch": 4}},
        {"name": "filter", "plugin": "multi_filter", "pins": {"Center Freq": 2000}},
        {"name": "rbj", "plugin": "rbj_coeff"},
        {"name": "alp", "plugin": "analog_lp_coeff"}],
        "wires": [{"from": "osc.Mod.Out", "to": "env.Gate/Trigger"}, {"from": "osc.Mod.Out", "to": "filter.Input"},
                  {"from": "chorus.Out 1", "to": "rbj.Cutoff"}, {"from": "chorus.Out 2", "to": "alp.Cutoff"}],
        "outputs": ["env.Out"]}
    with open(path, "w") as f:
        json.dump(patch, f)


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    pd = ["pd", "-nogui", "-nosound", "-batch", "-noprefs", "-r", str(RATE), "-path", os.path.join(build, "pd", "se_modules")]
    with tempfile.TemporaryDirectory() as tmp:
        full, empty, mh = (os.path.join(tmp, n) for n in ("six.pd", "empty.pd", "six.json"))
        pd_patch(full, seconds, True)
        pd_patch(empty, seconds, False)
        modhost_patch(mh, seconds)
        t_full, t_empty = best_of(pd + [full]), best_of(pd + [empty])
        t_mh = best_of([os.path.join(build, "host", "modhost"), "render", mh, "--plugins", os.path.join(build, "plugins"),
                        "-o", os.path.join(tmp, "out.wav")])
    audio = seconds
    print("%.0f s of audio at %d Hz, block 64, best of 5:" % (audio, RATE))
    print("  Pd, six objects         %.3f s  (%.1f x real time)" % (t_full, audio / t_full))
    print("  Pd, the patch without   %.3f s" % t_empty)
    print("  Pd, the objects alone   %.3f s  (%.2f %% of one core)" % (t_full - t_empty, 100 * (t_full - t_empty) / audio))
    print("  modhost render          %.3f s  (%.2f %% of one core; loads, renders, writes one WAV)" % (t_mh, 100 * t_mh / audio))


if __name__ == "__main__":
    main()
