#!/usr/bin/python3
"""modhost bench: the shape of what it prints, not its timings (they are the machine's). The JSON has
every key, one entry per instance in file order, a sleeping instance counted as asleep, the events
each instance took, --block and --call in place of the patch's keys, and the text form names every
instance; a bad option (or a --block below the patch's call size) exits 2 and prints nothing.

usage: bench_command_test.py MODHOST PLUGIN_DIR"""
import json
import os
import subprocess
import sys
import tempfile

modhost, plugins = sys.argv[1:3]
work = tempfile.mkdtemp(prefix="modhost-bench-")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


path = os.path.join(work, "two.json")
with open(path, "w") as f:
    json.dump({"block_size": 256, "call_size": 64, "frames": 4000, "instances": [
        {"name": "rbj", "plugin": "rbj_coeff", "signals": {"Cutoff": {"shape": "sine", "freq": 3, "amp": 2, "offset": 5}},
         "events": [{"clock": 1000, "pin": "Q", "value": 2}]},
        {"name": "idle", "plugin": "rbj_coeff", "pins": {"Cutoff": 4}},
        {"name": "mf", "plugin": "multi_filter", "pins": {"Filter Type": "Custom", "Input": 1}}],
        "wires": [{"from": "rbj.a0", "to": "mf.a0"}]}, f)


def bench(*args):
    return subprocess.run([modhost, "bench", path, "--plugins", plugins, *args], capture_output=True, text=True)


r = bench("--json")
check(r.returncode == 0, f"--json exits 0 ({r.returncode}: {r.stderr})")
d = json.loads(r.stdout)
for key, kind in (("patch", str), ("sample_rate", int), ("block_size", int), ("call_size", int), ("frames", int),
                  ("instances", list), ("plugins_ns_per_sample", float), ("engine_ns_per_sample", float),
                  ("engine_share", float), ("ns_per_sample", float), ("voices_per_core", float)):
    check(isinstance(d.get(key), kind) or (kind is float and isinstance(d.get(key), int)), f"key {key} is a {kind.__name__}")
check((d["block_size"], d["call_size"], d["frames"]) == (256, 64, 4000), "the patch's own block, call and length")
check([i["name"] for i in d["instances"]] == ["rbj", "idle", "mf"], "one entry per instance, in file order")
check([i["plugin"] for i in d["instances"]] == ["rbj_coeff", "rbj_coeff", "multi_filter"], "the plug-in names")
calls = -(-4000 // 64)
for i in d["instances"]:
    check(set(i) == {"name", "plugin", "ns_per_sample", "calls", "process_calls", "asleep", "events"}, f"{i['name']}: keys")
    check(i["calls"] == calls, f"{i['name']}: {calls} calls")
    check(0 <= i["asleep"] <= 1 and abs(i["asleep"] - (1 - i["process_calls"] / i["calls"])) < 1e-12,
          f"{i['name']}: asleep is the share of calls not made")
    check(i["ns_per_sample"] >= 0, f"{i['name']}: a time")
byname = {i["name"]: i for i in d["instances"]}
check(byname["rbj"]["asleep"] == 0, "a streaming instance never sleeps")
check(byname["idle"]["asleep"] > 0.9, "static inputs: asleep after its first blocks")
check(byname["rbj"]["events"] == 5, "four initial events and the change of Q")
check(byname["idle"]["events"] == 4, "four initial events")

r = bench("--json", "--block", "1024", "--call", "0")
d = json.loads(r.stdout)
check((d["block_size"], d["call_size"]) == (1024, 1024), "--block and --call take the place of the patch's keys")
check(all(i["calls"] == -(-4000 // 1024) for i in d["instances"]), "whole blocks of 1024")

r = bench()
check(r.returncode == 0 and all(n in r.stdout for n in ("rbj", "idle", "mf", "engine", "voices per core")),
      "the text names every instance, the engine and the voices per core")
for bad in (["--block", "0"], ["--call", "-1"], ["--block", "70000"], ["--block", "32"]):
    r = bench(*bad)
    check(r.returncode == 2 and not r.stdout, f"{' '.join(bad)}: exit 2, nothing printed ({r.returncode})")

print(f"bench_command_test: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
