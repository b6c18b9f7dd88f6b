#!/usr/bin/python3
"""modhost's command line on bad input: each case gives its exit code (2 for a command line that
cannot run as given, 1 for a failure: a file, a library, a patch), a message that names what is at
fault, and leaves no output file behind.

usage: cli_errors_test.py MODHOST PLUGIN_DIR FIXTURE_DIR"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

modhost, plugins, fixtures = sys.argv[1:4]
work = tempfile.mkdtemp(prefix="modhost-cli-")
out = os.path.join(work, "out")   # outputs go here; it must be empty after every failing case
os.mkdir(out)
rbj = os.path.join(plugins, "rbj_coeff.so")


def file(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text if isinstance(text, str) else json.dumps(text))
    return path


def patch(**fields):
    p = {"frames": 64, "instances": [{"name": "f", "plugin": "rbj_coeff"}]}
    p.update(fields)
    return p


text_so = file("text.so", "not a library\n")
fake_dll = file("fake.dll", "MZ" + "\0" * 126)   # what a loader reads first of a Windows DLL
broken = os.path.join(work, "broken")   # a folder of libraries that are not plug-ins
os.mkdir(broken)
for name in ("bad_magic.so", "not_a_plugin.so"):
    shutil.copy(os.path.join(fixtures, name), broken)
csv = os.path.join(out, "x.csv")
wav = os.path.join(out, "x.wav")

# (case, arguments, exit code, text the message holds)
CASES = [
    # the command line itself: exit 2
    ("no command", [], 2, "modhost: A subcommand is required"),
    ("unknown option", ["render", rbj, "--bogus", "--csv", csv], 2, "modhost: The following argument was not expected: --bogus"),
    ("missing library argument", ["describe"], 2, "modhost: LIB is required"),
    ("list of a missing folder", ["list", os.path.join(work, "nowhere")], 2, "Directory does not exist"),
    ("--frames not a number", ["render", rbj, "--frames", "abc", "--csv", csv], 2, "modhost: --frames abc is not a number"),
    ("--frames -5", ["render", rbj, "--frames", "-5", "--csv", csv], 2, "--frames -5 is not a count of samples from 1 to 4294967295"),
    ("--frames past the 32-bit clock", ["render", rbj, "--frames", "4294967296", "--csv", csv], 2,
     "--frames 4294967296 is not a count of samples"),
    ("--rate 0", ["render", rbj, "--rate", "0", "--csv", csv], 2, "--rate 0 is not a sample rate from 1000 to 768000 Hz"),
    ("--rate too high", ["render", rbj, "--rate", "1e7", "--csv", csv], 2, "is not a sample rate from 1000 to 768000 Hz"),
    ("--block 0", ["render", rbj, "--block", "0", "--csv", csv], 2, "--block 0 is not a block size from 1 to 65536"),
    ("--call past the block", ["render", rbj, "--block", "64", "--call", "65", "--csv", csv], 2,
     "--call 65 is not 0 (whole blocks) or a call size from 1 to the block size (64)"),
    ("--at without a colon", ["render", rbj, "--at", "10Cutoff=5", "--csv", csv], 2, "--at 10Cutoff=5: expected CLOCK:PIN=VALUE"),
    ("--set without =", ["render", rbj, "--set", "Cutoff", "--csv", csv], 2, "--set Cutoff: expected PIN=VALUE"),
    ("no output named", ["render", rbj], 2, "say where to write, with -o FILE.wav or --csv FILE.csv"),
    ("--set with a patch", ["render", file("ok.json", patch()), "--set", "Q=1", "--csv", csv], 2,
     "--set and --at go with a library"),
    # libraries that are not plug-ins: exit 1
    ("missing library", ["describe", os.path.join(work, "no_such.so")], 1, "no_such.so: cannot load the library"),
    ("text file", ["describe", text_so], 1, "text.so: cannot load the library"),
    ("no main", ["describe", os.path.join(fixtures, "not_a_plugin.so")], 1, "not a plug-in (no export named main)"),
    ("wrong magic", ["describe", os.path.join(fixtures, "bad_magic.so")], 1, "not a plug-in (record magic 0x12345678"),
    ("a Windows DLL", ["describe", fake_dll], 1, "fake.dll: cannot load the library: a Windows DLL; run it with modhost.exe under Wine"),
    ("list of a folder of broken libraries", ["list", broken], 1, "2 of 2 .so files in " + broken + " did not load:\n"
     "  " + os.path.join(broken, "bad_magic.so") + ": not a plug-in (record magic 0x12345678"),
    ("validate of a library that is not a plug-in", ["validate", os.path.join(fixtures, "not_a_plugin.so"), "--scale", "0.1", "--results"], 1,
     "not_a_plugin: did not load: " + os.path.join(fixtures, "not_a_plugin.so") + ": not a plug-in (no export named main)\n"
     "result not_a_plugin load 1\nresult not_a_plugin crash not run"),
    ("validate without a library", ["validate"], 2, "modhost: LIB is required"),
    ("validate --list", ["validate", "--list"], 0, "  load       the library loads, exports main"),
    # --set and --at are the command line: exit 2, naming what was typed
    ("unknown pin", ["render", rbj, "--set", "Cutof=5", "--csv", csv], 2,
     "--set Cutof=5: " + rbj + " has no pin named \"Cutof\"; did you mean \"Cutoff\"?"),
    ("bad list entry", ["render", rbj, "--set", "Filter Type=Lowpas", "-o", wav], 2,
     "--set Filter Type=Lowpas: \"Filter Type\" has no entry \"Lowpas\"; did you mean \"Lowpass\"?"),
    ("--set nan", ["render", rbj, "--set", "Cutoff=nan", "--csv", csv], 2, "--set Cutoff=nan: nan is not a finite number"),
    ("--set inf", ["render", rbj, "--set", "Cutoff=inf", "--csv", csv], 2, "--set Cutoff=inf: inf is not a finite number"),
    ("--set nan on a list", ["render", rbj, "--set", "Filter Type=nan", "--csv", csv], 2,
     "--set Filter Type=nan: nan is not a finite number"),
    ("--set 1e400", ["render", rbj, "--set", "Cutoff=1e400", "--csv", csv], 2, "--set Cutoff=1e400: 1e400 is not a finite number"),
    ("--at a negative clock", ["render", rbj, "--at", "-1:Cutoff=3", "--csv", csv], 2,
     "--at -1:Cutoff=3: -1 is not a sample clock from 0 to 4294967295"),
    ("--at past the 32-bit clock", ["render", rbj, "--at", "4294967296:Cutoff=3", "--csv", csv], 2,
     "--at 4294967296:Cutoff=3: 4294967296 is not a sample clock"),
    ("--at an unknown pin", ["render", rbj, "--at", "10:Cutof=3", "--csv", csv], 2,
     "--at 10:Cutof=3: " + rbj + " has no pin named \"Cutof\""),
    # the overrides of a patch's keys are checked as options
    ("--call past a patch's block", ["render", file("ov1.json", patch(block_size=64)), "--plugins", plugins, "--call", "65",
                                     "--csv", csv], 2, "--call 65 is not 0 (whole blocks) or a call size from 1 to the block size (64)"),
    ("--block below a patch's call_size", ["render", file("ov2.json", patch(block_size=256, call_size=128)), "--plugins",
                                           plugins, "--block", "64", "--csv", csv], 2,
     "--block 64: the patch's call_size 128 is not 0 (whole blocks) or a call size from 1 to the block size (64); give --call too"),
    ("--rate on a patch", ["render", file("ov3.json", patch()), "--plugins", plugins, "--rate", "10", "--csv", csv], 2,
     "--rate 10 is not a sample rate"),
    # two outputs on one file: refused before anything renders
    ("--csv and --log on one file", ["render", rbj, "--frames", "10", "--csv", csv, "--log", csv], 2,
     "--csv " + csv + " and --log " + csv + " name the same file"),
    ("-o and --csv on one file, spelled apart", ["render", rbj, "--frames", "10", "-o", wav, "--csv",
                                                 os.path.join(out, ".", "x.wav")], 2, "name the same file"),
    # what the patch or the values say: exit 1, with the file and the field
    ("misspelled output pin", ["render", file("o2.json", {"frames": 64, "instances": [{"name": "mf", "plugin": "multi_filter"}],
                                                          "outputs": ["mf.Outptu"]}), "--plugins", plugins, "--csv", csv], 1,
     "o2.json: outputs[0]: mf has no pin named \"Outptu\"; did you mean \"Output\"?"),
    # deep nesting is refused as the file is read, and no message shows a structure
    ("100,000 levels in a pin value", ["render", file("d1.json", '{"instances": [{"plugin": "rbj_coeff", "pins": {"Q": ' +
                                                      "[" * 100000 + "]" * 100000 + "}}]}"), "--plugins", plugins, "--csv", csv],
     1, "d1.json: the JSON nests deeper than 64 levels"),
    ("100,000 levels in the description", ["render", file("d2.json", '{"instances": [{"plugin": "rbj_coeff"}], "description": ' +
                                                          "{\"a\":" * 100000 + "1" + "}" * 100000 + "}"), "--csv", csv],
     1, "d2.json: the JSON nests deeper than 64 levels"),
    ("a structure where a value goes", ["render", file("d3.json", '{"frames": 8, "instances": [{"plugin": "rbj_coeff", "pins": '
                                                       '{"Q": ' + "[" * 40 + "]" * 40 + "}}]}"), "--plugins", plugins,
                                        "--csv", csv], 1, "d3.json: instances[0].pins: \"Q\" takes a number of volts, not a list [ ... ]"),
    ("a default name with a dot", ["render", file("n.json", {"frames": 64, "instances": [{"plugin": "my.rbj.so"}]}), "--csv", csv],
     1, "n.json: instances[0].plugin: the instance's name would be \"my.rbj\" (give it a \"name\")"),
    ("pin value of the wrong type",
     ["render", file("q.json", {"instances": [{"plugin": "rbj_coeff", "pins": {"Q": "loud"}}]}), "--plugins", plugins,
      "--csv", csv], 1, "q.json: instances[0].pins: \"Q\" takes a number of volts"),
    ("broken JSON", ["render", file("broken.json", "{\"instances\": ["), "--plugins", plugins, "--csv", csv], 1,
     "broken.json: not valid JSON"),
    ("patch frames -5", ["render", file("f1.json", patch(frames=-5)), "--plugins", plugins, "--csv", csv], 1,
     "f1.json: frames: -5 is not a count of samples from 1 to 4294967295"),
    ("patch frames 1e12", ["render", file("f2.json", patch(frames=1000000000000)), "--plugins", plugins, "--csv", csv], 1,
     "f2.json: frames: 1000000000000 is not a count of samples"),
    ("patch seconds 1e9", ["render", file("f3.json", {"seconds": 1e9, "instances": [{"plugin": "rbj_coeff"}]}),
                           "--plugins", plugins, "--csv", csv], 1,
     "f3.json: seconds: 1000000000 s at 44100 Hz is 4.41e+13 samples, which is not a count of samples"),
    ("misspelled sample_rate", ["render", file("k1.json", patch(sampel_rate=48000)), "--plugins", plugins, "--csv", csv], 1,
     "k1.json: sampel_rate: unknown key; did you mean \"sample_rate\"?"),
    ("misspelled seconds", ["render", file("k2.json", patch(secnds=2)), "--plugins", plugins, "--csv", csv], 1,
     "k2.json: secnds: unknown key; did you mean \"seconds\"?"),
    ("misspelled pins", ["render", file("k3.json", {"instances": [{"plugin": "rbj_coeff", "pinz": {"Q": 1}}]}),
                         "--plugins", plugins, "--csv", csv], 1,
     "k3.json: instances[0].pinz: unknown key; did you mean \"pins\"?"),
    ("output of a missing instance", ["render", file("o.json", patch(outputs=["g.Output"])), "--plugins", plugins, "--csv", csv],
     1, "o.json: outputs[0]: no instance named \"g\" (the instances: f)"),
    ("plug-in name misspelled", ["render", file("p.json", {"instances": [{"plugin": "rbj_coef"}]}), "--plugins", plugins,
                                 "--csv", csv], 1,
     "p.json: instances[0].plugin: no plug-in named \"rbj_coef\" in " + plugins + "; did you mean \"rbj_coeff\"?"),
    # outputs: all or none
    ("unwritable output", ["render", rbj, "--frames", "10", "--csv", os.path.join(out, "no/such/dir/x.csv")], 1,
     "no/such/dir/x.csv: cannot write the file"),
    ("one unwritable output of two", ["render", rbj, "--frames", "10", "-o", wav, "--csv", os.path.join(out, "nodir/o.csv")],
     1, "nodir/o.csv: cannot write the file"),
    ("unwritable log after good outputs", ["render", rbj, "--frames", "10", "-o", wav, "--csv", csv, "--log",
                                           os.path.join(out, "nodir/log.json")], 1, "nodir/log.json: cannot write the file"),
]

# The 32-bit builds have no libsndfile: they refuse -o before anything renders, with their own message.
probe = os.path.join(work, "probe.wav")
have_wav = subprocess.run([modhost, "render", rbj, "--frames", "1", "-o", probe], capture_output=True).returncode == 0
if not have_wav:
    CASES = [(n, a, c, "built without WAV support" if "-o" in a and "cannot write" in t else t) for n, a, c, t in CASES]

failed = 0
for name, args, code, text in CASES:
    r = subprocess.run([modhost] + args, capture_output=True, text=True)
    left = os.listdir(out)
    message = (r.stdout + r.stderr).strip()
    if r.returncode != code or text not in message or left:
        failed += 1
        print("FAIL %s: exit %d (expected %d)%s, expected \"%s\" in:\n     %s" %
              (name, r.returncode, code, ", left " + " ".join(left) if left else "", text, message.replace("\n", "\n     ")))
    for f in left:
        os.remove(os.path.join(out, f))

# Help is not an error; whole counts show as integers.
for args in (["--help"], ["render", "--help"]):
    r = subprocess.run([modhost] + args, capture_output=True, text=True)
    if r.returncode != 0 or "Usage" not in r.stdout or (args[0] == "render" and (
            "FLOAT" in r.stdout or not all("%s INT " % o in r.stdout for o in ("--frames", "--rate", "--block", "--call")))):
        failed += 1
        print("FAIL modhost %s: exit %d\n%s" % (" ".join(args), r.returncode, r.stdout))

# An output that exists and is not a regular file (a pipe here; /dev/null in practice) is written as it
# is, never removed and replaced by a regular file.
pipe = os.path.join(work, "pipe")
os.mkfifo(pipe)
got = []
reader = threading.Thread(target=lambda: got.append(open(pipe).read()))
reader.start()
subprocess.run([modhost, "render", rbj, "--frames", "4", "--csv", pipe], capture_output=True, timeout=30)
reader.join(30)
if not os.path.exists(pipe) or not os.path.stat.S_ISFIFO(os.stat(pipe).st_mode) or not got or "\n3," not in got[0]:
    failed += 1
    print("FAIL writing to a pipe replaced it or wrote nothing")

# describe shows defaults and ranges as numbers, list defaults by their label, lists as their labels;
# --json gives the lists as arrays; --log names the statuses.
mf = os.path.join(plugins, "multi_filter.so")
table = subprocess.run([modhost, "describe", mf], capture_output=True, text=True).stdout
for row in ('"Center Freq"   in   audio  1000      0 to 20000', '"Input Mode"    mode enum   Hz/Octave Hz/Octave | SE 0 - 10 volts',
            '"Filter Stages" mode enum   2         2 | 3 | 4 | 5 | 6 | 7 | 8'):
    if row not in table:
        failed += 1
        print("FAIL describe: no row \"%s\" in\n%s" % (row, table))
pins = json.loads(subprocess.run([modhost, "describe", "--json", mf], capture_output=True, text=True).stdout)["pins"]
if pins[11]["list"][0] != {"label": "2", "value": 2} or pins[10]["default_label"] != "Hz/Octave" or \
        pins[1]["range"] != {"min": 0, "max": 20000, "unit": "V"}:
    failed += 1
    print("FAIL describe --json: %s" % json.dumps(pins[10:12] + pins[1:2]))
log = os.path.join(work, "log.json")
subprocess.run([modhost, "render", rbj, "--frames", "10", "--csv", csv, "--log", log], capture_output=True)
with open(log) as f:
    first = json.load(f)["m"]["statuses"][0]
if first != {"clock": 0, "pin": 2, "pin_name": "a0", "status": "changed"}:
    failed += 1
    print("FAIL --log: the first status is %s" % first)

# validate --json writes the results, a load failure in its own column.
results = os.path.join(work, "validate.json")
subprocess.run([modhost, "validate", os.path.join(broken, "bad_magic.so"), "--json", results], capture_output=True)
with open(results) as f:
    plugin = json.load(f)["plugins"][0]
load = [c for c in plugin["checks"] if c["check"] == "load"]
if not load or load[0]["failures"] != 1 or any(c["counted"] for c in plugin["checks"] if c["check"] != "load"):
    failed += 1
    print("FAIL validate --json: %s" % json.dumps(plugin))


def check(ok, what):
    global failed
    if not ok:
        failed += 1
        print("FAIL " + what)


# Outputs on one file are refused before anything is written: the files that are there stay as they were.
keep = {name: os.path.join(work, "keep." + name) for name in ("wav", "csv")}
for name, path in keep.items():
    with open(path, "w") as f:
        f.write("the user's own " + name)
r = subprocess.run([modhost, "render", rbj, "--frames", "10", "-o", keep["wav"], "--csv", keep["csv"], "--log", keep["csv"]],
                   capture_output=True, text=True)
check(r.returncode == 2 and all(open(p).read() == "the user's own " + n for n, p in keep.items()),
      "outputs on one file: exit %d, %s" % (r.returncode, r.stderr))

# --call, --frames, --rate and --block take the place of the patch's keys.
log = os.path.join(work, "calls.json")
r = subprocess.run([modhost, "render", file("calls.json", patch(frames=1000, block_size=256)), "--plugins", plugins,
                    "--frames", "70", "--call", "7", "--csv", os.path.join(work, "calls.csv"), "--log", log],
                   capture_output=True, text=True)
calls = json.load(open(log))["f"]["process_calls"] if r.returncode == 0 else None
check(calls == 10, "--frames 70 --call 7 made %s calls (%s)" % (calls, r.stderr))

# Without a "name", an instance is called by its file's stem; "-" is the standard output, and the
# lines that say what was written go to the standard error.
r = subprocess.run([modhost, "render", file("stem.json", {"frames": 2, "instances": [{"plugin": rbj}],
                                                          "outputs": ["rbj_coeff.a0"]}), "--csv", "-"],
                   capture_output=True, text=True)
lines = r.stdout.splitlines()
check(r.returncode == 0 and len(lines) == 3 and lines[0].endswith(",rbj_coeff.a0") and lines[1].startswith("0,"),
      "--csv - of a patch without names: exit %d, stdout %r, stderr %r" % (r.returncode, r.stdout, r.stderr))
r = subprocess.run([modhost, "render", rbj, "--frames", "2", "--csv", os.path.join(work, "s.csv")], capture_output=True,
                   text=True)
check(r.returncode == 0 and r.stdout == "" and "wrote " in r.stderr, "status lines: stdout %r" % r.stdout)

# validate --json never writes over a library.
copy = os.path.join(work, "copy_of_rbj_coeff.so")
shutil.copy(rbj, copy)
before = open(copy, "rb").read()
r = subprocess.run([modhost, "validate", "--json", copy, rbj, "--scale", "0.01"], capture_output=True, text=True)
check(r.returncode == 2 and open(copy, "rb").read() == before and "is a plug-in library" in r.stderr,
      "validate --json LIB: exit %d, %s" % (r.returncode, r.stderr))

# A value outside its pin's range renders as it is, with one warning per pin (file, field, value,
# range); --strict makes it an error: 1 for a patch, 2 for the command line's --set and --at.
env = os.path.join(plugins, "hahdsr_envelope.so")
oor = file("oor.json", {"frames": 64, "instances": [
    {"name": "env", "plugin": "hahdsr_envelope", "pins": {"Decay (s)": 25, "Attack (s)": -3},
     "events": [{"clock": 5, "pin": "Attack (s)", "value": -5}, {"clock": 6, "pin": "Output Contour", "value": 40}]},
    {"name": "f", "plugin": "multi_filter", "pins": {"Center Freq": 30000}}]})
WARNINGS = [
    "oor.json: instances[0].pins: \"Decay (s)\" is 25 V, outside its range 0 to 20 V",
    "oor.json: instances[0].pins: \"Attack (s)\" is -3 V, outside its range 0 to 20 V",
    "oor.json: instances[0].events[1].value: \"Output Contour\" is 40, which no entry of its list has (Linear=0",
    "oor.json: instances[1].pins: \"Center Freq\" is 30000 V, outside its range 0 to 20000 V",
]
for strict, code in (([], 0), (["--strict"], 1)):
    r = subprocess.run([modhost, "render", oor, "--plugins", plugins, "--csv", os.path.join(work, "oor.csv")] + strict,
                       capture_output=True, text=True)
    check(r.returncode == code and all(w in r.stderr for w in WARNINGS) and r.stderr.count("\"Attack (s)\" is") == 1,
          "out-of-range values%s: exit %d, %s" % (" with --strict" if strict else "", r.returncode, r.stderr))
for strict, code in (([], 0), (["--strict"], 2)):
    r = subprocess.run([modhost, "render", env, "--set", "Sustain (0/10+)=15", "--at", "8:Sustain (0/10+)=16", "--frames", "16",
                        "--csv", os.path.join(work, "oor.csv")] + strict, capture_output=True, text=True)
    check(r.returncode == code and r.stderr.count("is 15 V, outside its range 0 to 10 V") == 1 and
          "--set Sustain (0/10+)=15: " in r.stderr and "16 V" not in r.stderr,
          "--set out of range%s: exit %d, %s" % (" with --strict" if strict else "", r.returncode, r.stderr))

# A signal during a render removes the unfinished files, says so, and exits 128 + the signal.
for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
    folder = tempfile.mkdtemp(dir=work)
    p = subprocess.Popen([modhost, "render", rbj, "--frames", "400000000", "-o" if have_wav else "--log",
                          os.path.join(folder, "long.wav" if have_wav else "long.json"), "--csv",
                          os.path.join(folder, "long.csv")], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for _ in range(200):
        if any(f.endswith(".part") and os.path.getsize(os.path.join(folder, f)) > 0 for f in os.listdir(folder)):
            break
        time.sleep(0.05)
    p.send_signal(sig)
    _, err = p.communicate(timeout=60)
    check(p.returncode == code and not os.listdir(folder) and "stopped by " + sig.name in err and "removed" in err,
          "%s: exit %d, left %s, %r" % (sig.name, p.returncode, os.listdir(folder), err))

# A render that cannot fit in its folder's free space is refused with the figures, before it writes.
# (Only where the disk is too small for what the render surely needs, so that a fault cannot fill it.)
roomy = tempfile.mkdtemp(dir=work)
big = ["--csv", os.path.join(roomy, "big.csv")] + (["-o", os.path.join(roomy, "big.wav")] if have_wav else [])
if shutil.disk_usage(roomy).free < 4294967295 * (32 if have_wav else 12):   # 5 float channels; the CSV's least
    r = subprocess.run([modhost, "render", rbj, "--frames", "4294967295"] + big, capture_output=True, text=True)
    check(r.returncode == 1 and "do not fit" in r.stderr and " free" in r.stderr and not os.listdir(roomy),
          "a render too large for the disk: exit %d, %s, left %s" % (r.returncode, r.stderr, os.listdir(roomy)))

subprocess.run(["rm", "-rf", work])
print("%d cases: %s" % (len(CASES) + 18, "%d failed" % failed if failed else "passed"))
sys.exit(1 if failed else 0)
