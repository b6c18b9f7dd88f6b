#!/usr/bin/python3
"""Renders by LV2 hosts we did not write, compared sample for sample with `modhost render`.

    tests/lv2/hosts.py BUILD [--only NAME]     (BUILD: a native 64-bit build tree, e.g. build/dev)
    tests/lv2/hosts.py BUILD --module BUNDLE PLUGIN [--modhost PATH] [--ttl-tool PATH]   (subjects.py)

Every scenario is one plug-in with some inputs at values and some streaming test signals. The
signals are written to a WAV by modhost's own generator (lv2_signal_wav), one channel per audio
input in port order (silence for the inputs without a signal, whose control then carries the value);
the controls are set on the host's command line. Each host's render must equal, bit for bit,
`modhost render` of the same patch with the host's partition. The six plug-ins have the scenarios
below; a module built out of tree gets its own from its pins (module_scenarios).
    lv2apply   one frame per run()          modhost: block 512, calls of 1
    lv2proc    512 frames per run()         modhost: block 512
    ffmpeg     512 frames per run()         modhost: block 512
               (asetnsamples=n=512 before the lv2 filter: ffmpeg's own frames follow the file's packets)
The bundles run blocks of 512 unless a host offers its nominal block length (options feature)."""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

import subjects

RATE = 44100
FRAMES = 6000

# name, plug-in, static values (pin → volts, or a list entry's value), signals (pin → shape, freq,
# amp, offset, duty, seed, in volts as a patch's "signals").
SCENARIOS = [
    ("envelope_gates", "hahdsr_envelope",
     {"Attack (s)": 0.25, "Decay (s)": 0.5, "Sustain (0/10+)": 5, "Release (s)": 0.25},
     {"Gate/Trigger": ("gate", 30, 10, 0, 0.4, 1)}),
    ("envelope_retrigger_pickup", "hahdsr_envelope",
     {"Attack (s)": 0.5, "Hold1 (s)": 0.125, "Decay (s)": 1, "ReTrigger Mode": 1, "Output Contour": 3},
     {"Gate/Trigger": ("pulse", 45, 5, 0, 0.7, 1)}),
    ("envelope_timescaled_fastgate", "hahdsr_envelope",
     {"Attack (s)": 1, "Release (s)": 2, "Fast Gate": 1, "Output Contour": 7},
     {"Gate/Trigger": ("square", 60, 5, 0, 0.5, 1), "Time Scaler (Ratio)": ("triangle", 7, 0.5, 1, 0.5, 1)}),
    ("oscillator_sync_pitch", "mod_oscillator", {"Waveform": 7},
     {"Pitch": ("sine", 3, 1, 5, 0.5, 1), "Sync": ("square", 55, 5, 0, 0.5, 1)}),
    ("oscillator_pulse_phase", "mod_oscillator", {"Waveform": 15, "Pitch": 6.5},
     {"Phase:+/-10": ("triangle", 2, 4, 0, 0.5, 1)}),
    ("oscillator_khz_low", "mod_oscillator", {"Waveform": 2, "Pitch Mode": 1, "PitchMod Accuracy": 0, "Sync Accuracy": 0},
     {"Pitch": ("saw", 4, 0.5, 1, 0.5, 1), "Sync": ("pulse", 120, 5, 0, 0.2, 1)}),
    ("chorus_six", "chorus_driver",
     {"Pitch": 5.5, "Waveform1": 0, "Waveform2": 1, "Waveform3": 2, "Waveform4": 3, "Waveform5": 4, "Waveform6": 5,
      "Phase2: +/-10*": 1, "Phase3: +/-10*": 2.5, "Phase4: +/-10*": 5, "Phase5: +/-10*": 7.5},
     {"Phase6: +/-10*": ("sine", 2, 3, 0, 0.5, 1)}),
    ("chorus_sync_pitch", "chorus_driver", {"Waveform1": 1, "Waveform3": 4},
     {"Pitch": ("triangle", 5, 1, 4, 0.5, 1), "Sync": ("square", 70, 5, 0, 0.5, 1)}),
    ("filter_lp_sweep", "multi_filter", {"Filter Type": 0, "Bandwidth": 1},
     {"Input": ("noise", 1, 5, 0, 0.5, 3), "Center Freq": ("saw", 3, 4000, 5000, 0.5, 1)}),
    ("filter_hp_sweep", "multi_filter", {"Filter Type": 1, "Filter Stages": 4},
     {"Input": ("noise", 1, 5, 0, 0.5, 4), "Center Freq": ("sine", 2, 3000, 4000, 0.5, 1)}),
    ("filter_bp_sweep", "multi_filter", {"Filter Type": 2, "Bandwidth": 0.5},
     {"Input": ("saw", 220, 5, 0, 0.5, 1), "Center Freq": ("triangle", 4, 2000, 2500, 0.5, 1)}),
    ("filter_notch_volts", "multi_filter", {"Filter Type": 3, "Input Mode": 1, "Bandwidth": 4},
     {"Input": ("noise", 1, 5, 0, 0.5, 5), "Center Freq": ("saw", 2, 2, 6, 0.5, 1)}),
    ("rbj_streaming", "rbj_coeff", {"Filter Type": 1},
     {"Cutoff": ("sine", 5, 2, 5, 0.5, 1), "Q": ("triangle", 3, 4, 4, 0.5, 1)}),
    ("analog_lp_streaming", "analog_lp_coeff", {"Gain Comp": 2},
     {"Cutoff": ("saw", 4, 2, 5, 0.5, 1), "Q": ("sine", 6, 3, 3, 0.5, 1)}),
]

HOSTS = ("lv2apply", "lv2proc", "ffmpeg")


def module_scenarios(plugin, desc):
    """A module's scenarios from its pins: its defaults; every input moved off its default (a list or mode
    to its last other entry, an audio input's volts five eighths up its range); its audio inputs streaming
    a sine; and streaming a slow square, still for thousands of samples between steps (the module is told
    its input is static, sleeps, and wakes at each step). The last two keep the moved lists. The values
    stay well inside the range, so that a gain of 2 keeps the outputs inside ±10 V: lv2proc writes its
    output clipped to ±1.0, and a difference past it would not show."""
    moved, lists, sines, squares = {}, {}, {}, {}
    inputs = [p for p in desc["pins"] if p["direction"] == "in"]
    for n, pin in enumerate(inputs):
        default = pin["default_value"]
        if "list" in pin:
            others = [e["value"] for e in pin["list"] if e["value"] != default]
            if others:
                moved[pin["name"]] = lists[pin["name"]] = others[-1]
        elif pin["datatype"] == "audio":
            rng = pin.get("range")
            lo, hi = (rng["min"], rng["max"]) if rng else (min(-10, default), max(10, default))
            value = round(lo + 0.625 * (hi - lo), 3)
            moved[pin["name"]] = value if value != default else round(lo + 0.375 * (hi - lo), 3)
            middle, swing = round((lo + hi) / 2, 3), round((hi - lo) / 8, 3)
            sines[pin["name"]] = ("sine", 110 * (n + 1), swing, middle, 0.5, 1)
            squares[pin["name"]] = ("square", 10 * (n + 1), swing, middle, 0.5, 1)
    scenarios = [(plugin + "_defaults", plugin, {}, {}), (plugin + "_moved", plugin, moved, {})]
    if sines:
        scenarios += [(plugin + "_streaming", plugin, lists, sines), (plugin + "_still_then_steps", plugin, lists, squares)]
    return scenarios


def read_wav(path):
    """The channels of a 32-bit float WAV, as tuples of the samples' bit patterns."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s: not a WAV" % path)
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, bits)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[2] != 32:
        raise ValueError("%s: not 32-bit float (format %s)" % (path, fmt))
    channels = fmt[1]
    words = struct.unpack("<%dI" % (len(samples) // 4), samples[:len(samples) // 4 * 4])
    return [words[c::channels] for c in range(channels)]


def write_plain_wav(path, channels, rate):
    """A 32-bit float WAV with the plain 16-byte format chunk and no channel mask. ffmpeg takes the mask
    of an extensible header as a speaker layout (eight channels are 7.1) and remixes it into the layout-less
    channels its lv2 filter asks for; without a mask it passes the channels through untouched."""
    frames = len(channels[0]) if channels else 0
    data = struct.pack("<%dI" % (frames * len(channels)), *(ch[i] for i in range(frames) for ch in channels))
    fmt = struct.pack("<HHIIHH", 3, len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def as_float(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def compare(reference, got):
    """(channels that differ, samples that differ, largest difference); lengths must agree."""
    if len(reference) != len(got):
        return "%d channels, modhost has %d" % (len(got), len(reference))
    problems = []
    for c, (r, g) in enumerate(zip(reference, got)):
        if len(r) != len(g):
            problems.append("channel %d: %d samples, modhost has %d" % (c, len(g), len(r)))
            continue
        diffs = [i for i in range(len(r)) if r[i] != g[i]]
        if diffs:
            worst = max(abs(as_float(r[i]) - as_float(g[i])) for i in diffs)
            problems.append("channel %d: %d samples differ (first at %d, largest %g)" % (c, len(diffs), diffs[0], worst))
    return "; ".join(problems)


def run(cmd, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(cmd), p.returncode, p.stdout[-2000:]))
    return p.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", help="only the scenarios whose name contains this")
    subjects.add_arguments(ap)
    args = ap.parse_args()
    tools, bundles = subjects.resolve(args)
    env = dict(os.environ, LV2_PATH=tools.lv2_path)
    by_name = {s.name: s for s in bundles}

    failures, renders = [], 0
    with tempfile.TemporaryDirectory() as tmp:
        descs = {s.name: json.loads(run([tools.modhost, "describe", "--json", s.plugin])) for s in bundles}
        scenarios = module_scenarios(bundles[0].name, descs[bundles[0].name]) if tools.module else SCENARIOS
        for name, plugin, values, signals in scenarios:
            if args.only and args.only not in name:
                continue
            subject = by_name[plugin]
            desc = descs[plugin]
            layout = json.loads(run([tools.ttl_tool, "--freeze", subject.so]))
            pins = {p["name"]: p for p in desc["pins"]}
            for pin in list(values) + list(signals):
                if pin not in pins:
                    sys.exit("%s: %s has no pin \"%s\"" % (name, plugin, pin))
            # The input WAV: one channel per audio input port, in port order.
            channels, controls = [], []
            for port in layout["ports"]:
                pin = desc["pins"][port["pin"]]
                if pin["direction"] == "out":
                    continue
                if port["role"] == "audio":
                    s = signals.get(pin["name"])
                    channels.append("zero" if s is None else ",".join(str(x) for x in s))
                elif pin["name"] in signals:
                    controls.append((port["symbol"], 0))   # the signal carries the whole value
                elif pin["name"] in values:
                    controls.append((port["symbol"], values[pin["name"]]))
            wav_in = os.path.join(tmp, name + ".in.wav")
            run([tools.signal_wav, wav_in, str(RATE), str(FRAMES)] + channels)
            wav_plain = os.path.join(tmp, name + ".in.plain.wav")
            write_plain_wav(wav_plain, read_wav(wav_in), RATE)
            patch = {"sample_rate": RATE, "frames": FRAMES,
                     "instances": [{"name": "m", "plugin": plugin, "pins": values,
                                    "signals": {k: dict(zip(("shape", "freq", "amp", "offset", "duty", "seed"), v))
                                                for k, v in signals.items()}}]}
            uri = layout["uri"]
            for host in HOSTS:
                patch["block_size"] = 512
                patch["call_size"] = 1 if host == "lv2apply" else 0
                patch_path = os.path.join(tmp, "%s.%s.json" % (name, host))
                with open(patch_path, "w") as f:
                    json.dump(patch, f)
                ref = os.path.join(tmp, "%s.%s.ref.wav" % (name, host))
                run([tools.modhost, "render", patch_path, "--plugins", os.path.dirname(subject.plugin), "-o", ref])
                out = os.path.join(tmp, "%s.%s.wav" % (name, host))
                if host == "lv2apply":
                    cmd = ["lv2apply", "-i", wav_in, "-o", out]
                    for sym, v in controls:
                        cmd += ["-c", sym, str(v)]
                    cmd.append(uri)
                elif host == "lv2proc":
                    cmd = ["lv2proc", "-i", wav_in, "-o", out]
                    for sym, v in controls:
                        cmd += ["-c", "%s:%s" % (sym, v)]
                    cmd.append(uri)
                else:
                    flt = "asetnsamples=n=512:p=0,lv2=p='%s'" % uri.replace(":", "\\:")   # the URI's colons escaped from the option syntax
                    if controls:
                        flt += ":c=" + "|".join("%s=%s" % (sym, v) for sym, v in controls)
                    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav_plain, "-af", flt,
                           "-c:a", "pcm_f32le", out]
                try:
                    run(cmd, env=env)
                    problem = compare(read_wav(ref), read_wav(out))
                except (RuntimeError, ValueError) as e:
                    problem = str(e)
                renders += 1
                print("%-30s %-9s %s" % (name, host, "bit-identical" if not problem else "DIFFERS: " + problem))
                if problem:
                    failures.append("%s/%s" % (name, host))
    print("%d renders, %d differ%s" % (renders, len(failures), (": " + ", ".join(failures)) if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
