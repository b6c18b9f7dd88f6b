#!/usr/bin/python3
"""What modhost render writes, as other programs read it: a WAV of 32-bit float samples with the
extensible header (WAVE_FORMAT_EXTENSIBLE, the float sub-format, cbSize 22), read back by soxi with
its channels, rate, length and encoding, for one, two and five channels; a CSV whose header line says
that its values are samples (1.0 = 10 V).

usage: render_files_test.py MODHOST PLUGIN_DIR"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

modhost, plugins = sys.argv[1:3]
work = tempfile.mkdtemp(prefix="modhost-files-")
FLOAT_GUID = bytes.fromhex("0300000000001000800000aa00389b71")
# sox 14.4's reader warns about every extensible float header it reads (it looks for a second extension
# size after the extension); that line alone is tolerated.
SOX_EXTENSIBLE_QUIRK = "wave header missing extended part of fmt chunk"
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append("%s%s" % (what, ": " + detail if detail else ""))


def fmt_chunk(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if cid == b"fmt ":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return b""


have_wav = subprocess.run([modhost, "render", os.path.join(plugins, "rbj_coeff.so"), "--frames", "1", "-o",
                           os.path.join(work, "probe.wav")], capture_output=True).returncode == 0
have_soxi = shutil.which("soxi") is not None

# (channels, outputs of chorus_driver rendered)
CASES = [(1, ["c.Out 1"]), (2, ["c.Out 1", "c.Out 2"]), (5, ["c.Out %d" % k for k in range(1, 6)])]
frames = 1000
for channels, outputs in CASES:
    patch = os.path.join(work, "p%d.json" % channels)
    with open(patch, "w") as f:
        json.dump({"sample_rate": 48000, "frames": frames, "outputs": outputs,
                   "instances": [{"name": "c", "plugin": "chorus_driver", "pins": {"Pitch": 5}}]}, f)
    wav, csv = os.path.join(work, "p%d.wav" % channels), os.path.join(work, "p%d.csv" % channels)
    args = [modhost, "render", patch, "--plugins", plugins, "--csv", csv] + (["-o", wav] if have_wav else [])
    done = subprocess.run(args, capture_output=True, text=True)
    check("%d channels: render" % channels, done.returncode == 0, done.stderr)
    with open(csv) as f:
        header = f.readline().rstrip("\n").split(",")
    check("%d channels: the CSV header" % channels, header == ["clock (outputs as samples: 1.0 = 10 V)"] + outputs,
          str(header))
    if not have_wav:
        continue
    fmt = fmt_chunk(wav)
    tag, nch, rate, _, align, bits, cb = struct.unpack_from("<HHIIHHH", fmt) if len(fmt) >= 18 else (0,) * 7
    check("%d channels: an extensible header" % channels,
          len(fmt) == 40 and tag == 0xFFFE and cb == 22 and fmt[24:40] == FLOAT_GUID and bits == 32 and
          nch == channels and rate == 48000 and align == 4 * channels, fmt.hex())
    if not have_soxi:
        continue
    for option, want in [("-c", str(channels)), ("-r", "48000"), ("-s", str(frames)), ("-e", "Floating Point PCM"),
                         ("-b", "32")]:
        got = subprocess.run(["soxi", option, wav], capture_output=True, text=True)
        others = [line for line in got.stderr.splitlines() if SOX_EXTENSIBLE_QUIRK not in line]
        check("%d channels: soxi %s" % (channels, option), got.stdout.strip() == want and not others,
              "%r, stderr %r" % (got.stdout, got.stderr))

shutil.rmtree(work)
if not have_soxi:
    print("(soxi is not installed: tools/bootstrap installs sox)")
for f in failures:
    print("FAIL:", f)
print("%d channel counts, %s" % (len(CASES), "WAV and CSV" if have_wav else "CSV (this build writes no WAV)"))
sys.exit(1 if failures else 0)
