#!/usr/bin/python3
"""Bad input to the Pd objects, in Pd headless: each row a patch, checked for Pd's console (an error
naming the object and what it takes), for Pd exiting normally, and, for values, for the render the
snapped value gives (out of range: the nearest end; NaN: the default), as the LV2 bundles take them.

    tests/pd/bad_input.py BUILD"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from renders import PdPatch, read_wav  # noqa: E402

FRAMES = 3000


def patch(path, obj, messages, wav=None):
    """[obj] with each message sent at DSP start; its first outlet recorded into `wav` if given."""
    p = PdPatch()
    lb = p.add("obj", "loadbang")
    trig = p.add("obj", "t b b b")
    p.connect(lb, 0, trig, 0)
    o = p.add("obj", obj)
    for m in messages:
        if m == "NAN":   # a NaN from [expr]: a message box cannot hold one
            e = p.add("obj", "expr sqrt(-1)")
            s = p.add("msg", "sustain_0_10 \\$1")
            p.connect(trig, 1, e, 0)
            p.connect(e, 0, s, 0)
        else:
            s = p.add("msg", m)
            p.connect(trig, 1, s, 0)
        p.connect(s, 0, o, 0)
    sf = p.add("obj", "soundfiler")
    if wav:
        p.add("obj", "table out0 %d" % FRAMES)
        w = p.add("obj", "tabwrite~ out0")
        p.connect(trig, 1, w, 0)
        p.connect(o, 0, w, 0)
    dsp = p.add("msg", "\\; pd dsp 1")
    p.connect(trig, 0, dsp, 0)
    end = p.add("obj", "delay %d 1 samp" % (FRAMES + 256))
    p.connect(trig, 0, end, 0)
    q = p.add("msg", ("write -wave -bytes 4 %s out0 \\, " % wav if wav else "") + "\\; pd quit")
    p.connect(end, 0, q, 0)
    p.connect(q, 0, sf, 0)
    with open(path, "w") as f:
        f.write(p.text())


# object box, messages, what Pd's console must say (every line), render equal to (object, messages)
ENV = "hahdsr_envelope~ attack_s 0.01 decay_s 0.02 sustain_0_10 5"
ROWS = [
    ("rbj_coeff~", ["bogus 1"], ["rbj_coeff~: no input \"bogus\" (it takes cutoff, q, freq_scale, filter_type)"], None),
    ("rbj_coeff~ nopin 3", [], ["rbj_coeff~: no input \"nopin\""], None),
    ("rbj_coeff~ cutoff", [], ["rbj_coeff~: arguments come in pairs"], None),
    ("rbj_coeff~ 5 cutoff", [], ["rbj_coeff~: argument 1 should name an input"], None),
    ("rbj_coeff~", ["filter_type Nope"], ["rbj_coeff~: filter_type has no entry \"Nope\" (Lowpass, Highpass, Bandpass)"], None),
    ("rbj_coeff~", ["cutoff"], ["rbj_coeff~: cutoff takes one number (volts)"], None),
    ("multi_filter~", ["filter_type 99"], [], ("multi_filter~", ["filter_type Custom"])),
    (ENV, ["gate_trigger 10", "sustain_0_10 1e9"], ["sustain_0_10 1e+09 is outside 0 .. 10 V"], (ENV, ["gate_trigger 10", "sustain_0_10 10"])),
    (ENV, ["gate_trigger 10", "NAN"], ["sustain_0_10: NaN gives the default"], (ENV, ["gate_trigger 10", "sustain_0_10 10"])),
    (ENV, ["gate_trigger 10", "sustain_0_10 -5"], ["sustain_0_10 -5 is outside 0 .. 10 V"], (ENV, ["gate_trigger 10", "sustain_0_10 0"])),
]


def run_pd(build, path):
    p = subprocess.run(["timeout", "60", "pd", "-nogui", "-nosound", "-batch", "-noprefs", "-stderr", "-r", "44100",
                        "-path", os.path.join(build, "pd", "se_modules"), path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def main():
    build = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for n, (obj, messages, says, same_as) in enumerate(ROWS):
            label = "[%s] %s" % (obj, " ".join("[%s(" % m for m in messages))
            path, wav = os.path.join(tmp, "bad%d.pd" % n), os.path.join(tmp, "bad%d.wav" % n)
            patch(path, obj, messages, wav if same_as else None)
            rc, out = run_pd(build, path)
            problems = []
            if rc != 0:
                problems.append("pd exited with %d" % rc)
            for s in says:
                if s not in out:
                    problems.append("no \"%s\" on Pd's console" % s)
            for line in out.splitlines():   # nothing else: no error the row did not ask for
                if "biggest amplitude" not in line and not any(s in line for s in says):
                    problems.append("Pd's console also says: " + line)
            console = [line for line in out.splitlines() if "biggest amplitude" not in line]
            if not says and console:
                problems.append("Pd's console: " + " / ".join(console))
            if same_as:
                ref_path, ref_wav = os.path.join(tmp, "ref%d.pd" % n), os.path.join(tmp, "ref%d.wav" % n)
                patch(ref_path, same_as[0], same_as[1], ref_wav)
                run_pd(build, ref_path)
                try:
                    if read_wav(wav) != read_wav(ref_wav):
                        problems.append("the render is not what %s gives" % " ".join(same_as[1]))
                except (OSError, ValueError) as e:
                    problems.append(str(e))
            print("%-70s %s" % (label, "ok" if not problems else "FAIL: " + "; ".join(problems)))
            failures += bool(problems)
    print("bad input: %d of %d rows failed" % (failures, len(ROWS)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
