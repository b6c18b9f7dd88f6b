#!/usr/bin/python3
"""The patch format's JSON Schema (docs/patch.schema.json) against modhost's own reading of a patch:
every example patch names the schema and passes it, and each broken patch below is refused by both,
modhost with a message that names the field. What the schema cannot know (pin names, list entries,
bounds that depend on the sample rate) is modhost's alone and is tested with the command line.

usage: patch_schema_test.py MODHOST PLUGIN_DIR SOURCE_DIR"""
import copy
import glob
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

modhost, plugins, source = sys.argv[1:4]
schema_path = os.path.join(source, "docs", "patch.schema.json")
with open(schema_path) as f:
    schema = json.load(f)
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)

BASE = {"sample_rate": 48000, "block_size": 256, "frames": 64,
        "instances": [{"name": "osc", "plugin": "mod_oscillator",
                       "signals": {"Pitch": {"shape": "sine", "freq": 2, "amp": 1, "offset": 5}},
                       "events": [{"clock": 10, "pin": "Waveform", "value": "Saw"}]},
                      {"name": "filter", "plugin": "multi_filter", "pins": {"Filter Type": "LP"}}],
        "wires": [{"from": "osc.Mod.Out", "to": "filter.Input"}],
        "outputs": ["filter.Output"]}


def edit(change):
    patch = copy.deepcopy(BASE)
    change(patch)
    return patch


def setter(path, value):
    def change(patch):
        node = patch
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return change


def deleter(path):
    def change(patch):
        node = patch
        for key in path[:-1]:
            node = node[key]
        del node[path[-1]]
    return change


# (what is broken, the change to BASE, what modhost's message says)
BROKEN = [
    ("negative frames", setter(["frames"], -5), "frames: -5 is not a count of samples"),
    ("frames past the 32-bit clock", setter(["frames"], 1000000000000), "frames: 1000000000000 is not a count"),
    ("zero frames", setter(["frames"], 0), "frames: 0 is not a count"),
    ("frames as text", setter(["frames"], "64"), "frames: \"64\" is not a count"),
    ("seconds and frames", setter(["seconds"], 1.0), "give \"frames\" (samples) or \"seconds\", not both"),
    ("zero seconds", lambda p: (p.pop("frames"), p.update(seconds=0)), "seconds: 0 s at 48000 Hz"),
    ("seconds past the 32-bit clock", lambda p: (p.pop("frames"), p.update(seconds=1e9)),
     "seconds: 1000000000 s at 48000 Hz is 4.8e+13 samples"),
    ("zero sample rate", setter(["sample_rate"], 0), "sample_rate: 0 is not a sample rate from 1000"),
    ("fractional sample rate", setter(["sample_rate"], 44100.5), "sample_rate: 44100.5 is not a sample rate"),
    ("zero block size", setter(["block_size"], 0), "block_size: 0 is not a block size"),
    ("huge block size", setter(["block_size"], 1 << 20), "block_size: 1048576 is not a block size"),
    ("negative call size", setter(["call_size"], -1), "call_size: -1 is not 0 (whole blocks)"),
    ("misspelled sample_rate", setter(["sampel_rate"], 44100), "sampel_rate: unknown key; did you mean \"sample_rate\"?"),
    ("misspelled seconds", setter(["secnds"], 2), "secnds: unknown key; did you mean \"seconds\"?"),
    ("misspelled pins", lambda p: p["instances"][1].update(pinz=p["instances"][1].pop("pins")),
     "instances[1].pinz: unknown key; did you mean \"pins\"?"),
    ("misspelled signal key", setter(["instances", 0, "signals", "Pitch", "frq"], 3),
     "instances[0].signals.Pitch.frq: unknown key; did you mean \"freq\"?"),
    ("misspelled event key", setter(["instances", 0, "events", 0, "valeu"], 1),
     "instances[0].events[0].valeu: unknown key; did you mean \"value\"?"),
    ("misspelled wire key", setter(["wires", 0, "form"], "osc.Mod.Out"), "wires[0].form: unknown key; did you mean \"from\"?"),
    ("unknown shape", setter(["instances", 0, "signals", "Pitch", "shape"], "sin"),
     "instances[0].signals.Pitch.shape: unknown signal shape \"sin\"; did you mean \"sine\"?"),
    ("negative frequency", setter(["instances", 0, "signals", "Pitch", "freq"], -3),
     "instances[0].signals.Pitch.freq: -3 is not a frequency"),
    ("duty above 1", setter(["instances", 0, "signals", "Pitch", "duty"], 1.5),
     "instances[0].signals.Pitch.duty: 1.5 is not a duty cycle"),
    ("negative seed", setter(["instances", 0, "signals", "Pitch", "seed"], -1),
     "instances[0].signals.Pitch.seed: -1 is not a seed"),
    ("negative event time", lambda p: p["instances"][0]["events"][0].update(at=-1, clock=None) or
     p["instances"][0]["events"][0].pop("clock"), "instances[0].events[0].at: -1 is not a time"),
    ("event clock past 32 bits", setter(["instances", 0, "events", 0, "clock"], 1 << 32),
     "instances[0].events[0].clock: 4294967296 is not a sample clock"),
    ("event with clock and at", setter(["instances", 0, "events", 0, "at"], 0.5),
     "instances[0].events[0]: an event needs \"clock\" (samples) or \"at\" (seconds), one of them"),
    ("event without a time", deleter(["instances", 0, "events", 0, "clock"]),
     "instances[0].events[0]: an event needs \"clock\""),
    ("event without a value", deleter(["instances", 0, "events", 0, "value"]),
     "instances[0].events[0]: an event needs a \"value\" or a \"signal\""),
    ("event without a pin", deleter(["instances", 0, "events", 0, "pin"]), "instances[0].events[0].pin: missing"),
    ("instance without a plugin", deleter(["instances", 1, "plugin"]), "instances[1].plugin: missing"),
    ("name with a dot", setter(["instances", 1, "name"], "my.filter"), "instances[1].name: \"my.filter\" is not a name"),
    ("no instances", setter(["instances"], []), "instances: a patch needs a list of at least one instance"),
    ("pins as a list", setter(["instances", 1, "pins"], [1, 2]), "instances[1].pins: pin values are an object"),
    ("signal without a shape", deleter(["instances", 0, "signals", "Pitch", "shape"]),
     "instances[0].signals.Pitch.shape: missing"),
    ("wire end without a pin", setter(["wires", 0, "to"], "filter"), "wires[0].to: \"filter\" is not \"instance.pin\""),
    ("wires as an object", setter(["wires"], {"from": "osc.Mod.Out"}), "wires: a list of"),
    ("output that is not instance.pin", setter(["outputs"], ["Output"]), "outputs[0]: \"Output\" is not \"instance.pin\""),
    ("empty outputs", setter(["outputs"], []), "outputs: a list of at least one"),
    ("a description that is not text", setter(["description"], 5), "description: 5 is not a string"),
    ("a list, not an object", lambda p: None, "a patch is a JSON object"),
]

failed = 0
work = tempfile.mkdtemp(prefix="patch-schema-")


def modhost_render(patch, name):
    path = os.path.join(work, name + ".json")
    with open(path, "w") as f:
        json.dump(patch, f)
    out = os.path.join(work, "out.csv")
    r = subprocess.run([modhost, "render", path, "--plugins", plugins, "--csv", out], capture_output=True, text=True)
    left = os.path.exists(out)
    if left:
        os.remove(out)
    return r.returncode, r.stderr, left


def fail(what):
    global failed
    failed += 1
    print("FAIL", what)


# Every example names the schema and passes it.
examples = sorted(glob.glob(os.path.join(source, "examples", "patches", "*.json")) +
                  glob.glob(os.path.join(source, "examples", "module_template", "gain_template.json")))
if not examples:
    fail("no example patches found")
for path in examples:
    with open(path) as f:
        patch = json.load(f)
    if os.path.normpath(os.path.join(os.path.dirname(path), patch.get("$schema", ""))) != os.path.normpath(schema_path):
        fail("%s: \"$schema\" is not the path to docs/patch.schema.json" % path)
    for error in validator.iter_errors(patch):
        fail("%s: %s at %s" % (path, error.message, "/".join(map(str, error.path))))

# The base patch passes both.
if list(validator.iter_errors(BASE)):
    fail("the base patch does not pass the schema: %s" % [e.message for e in validator.iter_errors(BASE)])
rc, err, left = modhost_render(BASE, "base")
if rc != 0 or not left:
    fail("modhost refuses the base patch (exit %d): %s" % (rc, err))

# Each broken patch is refused by both, and modhost names the field and writes nothing.
for i, (what, change, message) in enumerate(BROKEN):
    patch = [BASE] if what == "a list, not an object" else edit(change)
    schema_errors = list(validator.iter_errors(patch))
    rc, err, left = modhost_render(patch, "broken%d" % i)
    if not schema_errors:
        fail("%s: the schema accepts it" % what)
    if rc != 1 or message not in err or "broken%d.json: " % i not in err or left:
        fail("%s: modhost exit %d%s, expected exit 1 with \"%s\":\n     %s" %
             (what, rc, " and left its output" if left else "", message, err.strip()))

for name in os.listdir(work):
    os.remove(os.path.join(work, name))
os.rmdir(work)
print("%d examples and %d broken patches: %s" % (len(examples), len(BROKEN), "failed" if failed else "passed"))
sys.exit(1 if failed else 0)
