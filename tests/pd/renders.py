#!/usr/bin/python3
"""The Pd objects in Pd itself, headless, compared sample for sample with `modhost render`.

    tests/pd/renders.py BUILD [--only NAME]      (BUILD: a native 64-bit build tree, e.g. build/dev)

Each scenario is a patch of instances, written twice: as a Pd patch (pd -nogui -nosound -batch) and
as a modhost patch at block 64 (Pd's block). Values are creation arguments in Pd and "pins" in
modhost; signals come from a WAV made by modhost's own generator (lv2_signal_wav), played into the
signal inlets with [tabplay~]; timed changes are messages from [delay N 1 samp] in Pd and "events"
at the same clock in modhost; wires are Pd connections and modhost wires. The outlets are recorded
with [tabwrite~] and written by [soundfiler] as 32-bit float. Every render must be bit-identical,
except the rows that say what they must differ from (a late message, volts against samples)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lv2"))
from hosts import compare, read_wav, run  # noqa: E402  (the LV2 checks' WAV reader and comparison)

RATE = 44100
FRAMES = 6000
BLOCK = 64


def inst(plugin, values=None, signals=None, events=None, name=None):
    return {"plugin": plugin, "name": name or plugin, "values": values or {}, "signals": signals or {},
            "events": events or [], "sig": {}}


# name, instances, wires (from instance, output pin, to instance, input pin), outputs (instance, pin)
SCENARIOS = [
    ("envelope_timed_gates",
     [inst("hahdsr_envelope", {"Attack (s)": 0.25, "Decay (s)": 0.5, "Sustain (0/10+)": 5, "Release (s)": 0.25},
           events=[(300, "Gate/Trigger", 10), (2100, "Gate/Trigger", 0), (3013, "Gate/Trigger", 10),
                   (3500, "Gate/Trigger", 0), (3531, "Gate/Trigger", 10), (4701, "Gate/Trigger", 0)])],
     [], [("hahdsr_envelope", "Out")]),
    ("envelope_gate_signal_retrigger",
     [inst("hahdsr_envelope", {"Attack (s)": 0.5, "Hold1 (s)": 0.125, "ReTrigger Mode": 1, "Output Contour": 3},
           {"Gate/Trigger": ("pulse", 45, 5, 0, 0.7, 1)}, [(2500, "Volume +/-10", 5)])],
     [], [("hahdsr_envelope", "Out")]),
    ("oscillator_sync",
     [inst("mod_oscillator", {"Waveform": 7},
           {"Pitch": ("sine", 3, 1, 5, 0.5, 1), "Sync": ("square", 55, 5, 0, 0.5, 1)}, [(3100, "Waveform", 2)])],
     [], [("mod_oscillator", "Mod.Out")]),
    ("chorus_six_outlets",
     [inst("chorus_driver", {"Pitch": 5.5, "Waveform2": 1, "Waveform3": 2, "Phase2: +/-10*": 1, "Phase4: +/-10*": 5},
           {"Phase6: +/-10*": ("sine", 2, 3, 0, 0.5, 1)}, [(2222, "Pitch", 3)])],
     [], [("chorus_driver", "Out %d" % i) for i in range(1, 7)]),
    ("filter_swept",
     [inst("multi_filter", {"Filter Type": 0, "Bandwidth": 1},
           {"Input": ("noise", 1, 5, 0, 0.5, 3), "Center Freq": ("saw", 3, 4000, 5000, 0.5, 1)},
           [(3010, "Filter Type", 1), (4444, "Filter Type", 2)])],
     [], [("multi_filter", "  Output")]),
    ("rbj_into_custom",
     [inst("rbj_coeff", {"Q": 4, "Filter Type": 0}, {"Cutoff": ("triangle", 5, 2.5, 6, 0.5, 1)}),
      inst("multi_filter", {"Filter Type": "Custom", "Filter Stages": 2}, {"Input": ("noise", 1, 1.5, 0, 0.5, 2)})],
     [("rbj_coeff", p, "multi_filter", p) for p in ("a0", "a1", "a2", "b1", "b2")], [("multi_filter", "  Output")]),
    ("analog_lp_into_custom",
     [inst("analog_lp_coeff", {"Gain Comp": 1}, {"Cutoff": ("saw", 4, 2, 5, 0.5, 1), "Q": ("sine", 6, 3, 3, 0.5, 1)}),
      inst("multi_filter", {"Filter Type": "Custom"}, {"Input": ("saw", 220, 5, 0, 0.5, 1)})],
     [("analog_lp_coeff", p, "multi_filter", p) for p in ("a0", "a1", "a2", "b1", "b2")], [("multi_filter", "  Output")]),
    ("rbj_volts_in_messages",
     [inst("rbj_coeff", {"Cutoff": 7, "Q": 2}, events=[(1000, "Cutoff", 3.5), (2049, "Filter Type", 1)])],
     [], [("rbj_coeff", p) for p in ("a0", "a1", "a2", "b1", "b2")]),
]


def symbol(name):
    """The message name of a pin (the bridge's Symbol)."""
    s = ""
    for c in name:
        if c.isalnum() and c.isascii():
            s += c.lower()
        elif s and s[-1] != "_":
            s += "_"
    s = s.rstrip("_")
    return "p_" + s if not s or s[0].isdigit() else s


def pd_value(v):
    return str(v)


class PdPatch:
    def __init__(self):
        self.lines, self.connects, self.n = [], [], 0

    def add(self, kind, text):
        self.lines.append("#X %s 10 %d %s;" % (kind, 10 + 20 * self.n, text))
        self.n += 1
        return self.n - 1

    def connect(self, a, outlet, b, inlet):
        self.connects.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

    def text(self):
        return "#N canvas 0 0 800 600 12;\n" + "\n".join(self.lines + self.connects) + "\n"


def write_pd(path, instances, wires, outputs, descs, wav_in, wav_out, sig_instead=None, shift=0):
    """The scenario as a Pd patch. sig_instead: {(instance, pin): sample} fed by [sig~] instead of a
    value; shift: samples added to every timed message's clock (a late message)."""
    p = PdPatch()
    lb = p.add("obj", "loadbang")
    trig = p.add("obj", "t b b b")
    p.connect(lb, 0, trig, 0)
    objs, channels = {}, []
    for i in instances:
        desc = descs[i["plugin"]]
        audio_in = [x["name"] for x in desc["pins"] if x["direction"] == "in" and x["datatype"] == "audio"]
        audio_out = [x["name"] for x in desc["pins"] if x["direction"] == "out" and x["datatype"] == "audio"]
        args = []
        for pin, v in i["values"].items():
            if sig_instead and (i["name"], pin) in sig_instead:
                continue
            args += [symbol(pin), pd_value(v)]
        o = p.add("obj", " ".join(["%s~" % i["plugin"]] + args))
        objs[i["name"]] = (o, audio_in, audio_out)
        for pin, spec in i["signals"].items():
            table = "in%d" % len(channels)
            channels.append(",".join(str(x) for x in spec))
            p.add("obj", "table %s %d" % (table, FRAMES))
            play = p.add("obj", "tabplay~ %s" % table)
            p.connect(trig, 1, play, 0)
            p.connect(play, 0, o, audio_in.index(pin))
        for (name, pin), sample in (sig_instead or {}).items():
            if name == i["name"]:
                s = p.add("obj", "sig~ %r" % sample)
                p.connect(s, 0, o, audio_in.index(pin))
        for clock, pin, v in i["events"]:
            d = p.add("obj", "delay %d 1 samp" % (clock + shift))
            m = p.add("msg", "%s %s" % (symbol(pin), pd_value(v)))
            p.connect(trig, 1, d, 0)
            p.connect(d, 0, m, 0)
            p.connect(m, 0, o, 0)
    for a, out, b, inp in wires:
        p.connect(objs[a][0], objs[a][2].index(out), objs[b][0], objs[b][1].index(inp))
    tables = []
    for name, pin in outputs:
        t = "out%d" % len(tables)
        tables.append(t)
        p.add("obj", "table %s %d" % (t, FRAMES))
        w = p.add("obj", "tabwrite~ %s" % t)
        p.connect(trig, 1, w, 0)
        p.connect(objs[name][0], objs[name][2].index(pin), w, 0)
    sf = p.add("obj", "soundfiler")
    if channels:
        rd = p.add("msg", "read %s %s" % (wav_in, " ".join("in%d" % k for k in range(len(channels)))))
        p.connect(trig, 2, rd, 0)
        p.connect(rd, 0, sf, 0)
    dsp = p.add("msg", "\\; pd dsp 1")
    p.connect(trig, 0, dsp, 0)
    end = p.add("obj", "delay %d 1 samp" % (FRAMES + 4 * BLOCK))
    p.connect(trig, 0, end, 0)
    wr = p.add("msg", "write -wave -bytes 4 %s %s \\, \\; pd quit" % (wav_out, " ".join(tables)))
    p.connect(end, 0, wr, 0)
    p.connect(wr, 0, sf, 0)
    with open(path, "w") as f:
        f.write(p.text())
    return channels


def write_modhost(path, instances, wires, outputs):
    patch = {"sample_rate": RATE, "frames": FRAMES, "block_size": BLOCK, "instances": []}
    for i in instances:
        patch["instances"].append({
            "name": i["name"], "plugin": i["plugin"], "pins": i["values"],
            "signals": {k: dict(zip(("shape", "freq", "amp", "offset", "duty", "seed"), v)) for k, v in i["signals"].items()},
            "events": [{"clock": c, "pin": pin, "value": v} for c, pin, v in i["events"]]})
    patch["wires"] = [{"from": "%s.%s" % (a, o), "to": "%s.%s" % (b, x)} for a, o, b, x in wires]
    patch["outputs"] = ["%s.%s" % o for o in outputs]
    with open(path, "w") as f:
        json.dump(patch, f)


def pd_render(build, tmp, name, instances, wires, outputs, descs, **kw):
    pd_dir = os.path.join(build, "pd", "se_modules")
    signal_wav = os.path.join(build, "tests", "lv2", "lv2_signal_wav")
    wav_in, wav_out = os.path.join(tmp, name + ".in.wav"), os.path.join(tmp, name + ".pd.wav")
    patch = os.path.join(tmp, name + ".pd")
    channels = write_pd(patch, instances, wires, outputs, descs, wav_in, wav_out, **kw)
    if channels:
        run([signal_wav, wav_in, str(RATE), str(FRAMES)] + channels)
    if os.path.exists(wav_out):
        os.remove(wav_out)
    out = run(["timeout", "60", "pd", "-nogui", "-nosound", "-batch", "-noprefs", "-stderr", "-r", str(RATE),
               "-path", pd_dir, patch])
    errors = [line for line in out.splitlines() if "error" in line.lower() or "couldn't create" in line]
    if errors:
        raise RuntimeError("Pd's console:\n" + "\n".join(errors))
    return read_wav(wav_out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--only")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    modhost = os.path.join(build, "host", "modhost")
    plugins = os.path.join(build, "plugins")
    descs = {}
    failures = []

    def check(label, problem):
        print("%-34s %s" % (label, "bit-identical" if not problem else "DIFFERS: " + problem))
        if problem:
            failures.append(label)

    with tempfile.TemporaryDirectory() as tmp:
        for name, instances, wires, outputs in SCENARIOS:
            if args.only and args.only not in name:
                continue
            for i in instances:
                if i["plugin"] not in descs:
                    descs[i["plugin"]] = json.loads(run([modhost, "describe", "--json", os.path.join(plugins, i["plugin"] + ".so")]))
            ref_patch, ref = os.path.join(tmp, name + ".json"), os.path.join(tmp, name + ".ref.wav")
            write_modhost(ref_patch, instances, wires, outputs)
            run([modhost, "render", ref_patch, "--plugins", plugins, "-o", ref])
            reference = read_wav(ref)
            try:
                check(name, compare(reference, pd_render(build, tmp, name, instances, wires, outputs, descs)))
            except (RuntimeError, ValueError) as e:
                check(name, str(e))
                continue
            if any(i["events"] for i in instances):
                # The same messages half a millisecond late (22 samples, less than a block): Pd's render
                # must equal modhost's with the events 22 samples later, and differ from the one on time
                # (where the module reacts within the block at all).
                shifted = [dict(i, events=[(c + 22, pin, v) for c, pin, v in i["events"]]) for i in instances]
                late_patch, late_ref = os.path.join(tmp, name + ".late.json"), os.path.join(tmp, name + ".late.ref.wav")
                write_modhost(late_patch, shifted, wires, outputs)
                run([modhost, "render", late_patch, "--plugins", plugins, "-o", late_ref])
                late_reference = read_wav(late_ref)
                late = pd_render(build, tmp, name + "_late", instances, wires, outputs, descs, shift=22)
                label = name + " (22 samples late)"
                if not compare(reference, late_reference):
                    print("%-34s %s" % (label, "the module takes the change at a later event: same render in modhost"))
                elif not compare(reference, late):
                    check(label, "a message 22 samples late changed nothing")
                else:
                    check(label, compare(late_reference, late))
        if not args.only or "volts" in args.only:
            # Volts in messages against samples in signals: [sig~ 0.7] into Cutoff is the message
            # `cutoff 7`; [sig~ 7] (volts where samples go) is not.
            name, instances, wires, outputs = SCENARIOS[-1]
            plain = [dict(i, events=[]) for i in instances]
            by_message = pd_render(build, tmp, "volts_message", plain, wires, outputs, descs)
            by_signal = pd_render(build, tmp, "volts_signal", plain, wires, outputs, descs,
                                  sig_instead={("rbj_coeff", "Cutoff"): 0.7})
            tenfold = pd_render(build, tmp, "volts_tenfold", plain, wires, outputs, descs,
                                sig_instead={("rbj_coeff", "Cutoff"): 7})
            check("cutoff 7 (message) = [sig~ 0.7]", compare(by_message, by_signal))
            bad = "" if compare(by_message, tenfold) else "[sig~ 7] gave what the message 7 gives"
            print("%-34s %s" % ("[sig~ 7] differs from cutoff 7", "differs, as it must" if not bad else "FAIL: " + bad))
            if bad:
                failures.append("tenfold")
    print("Pd renders: %d failed%s" % (len(failures), (": " + ", ".join(failures)) if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
