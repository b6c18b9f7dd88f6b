#!/usr/bin/python3
"""lv2ls finds every bundle, and lv2info shows each port as the plug-in's pins say
(`modhost describe --json`): index, symbol, type, default, range and scale points.

    tests/lv2/ports.py BUILD [--module BUNDLE PLUGIN] [--modhost PATH] [--ttl-tool PATH]   (subjects.py)"""
import argparse
import json
import os
import re
import subprocess
import sys

import subjects

LV2 = "http://lv2plug.in/ns/lv2core#"


def lv2info_ports(uri, env):
    text = subprocess.run(["lv2info", uri], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, check=True).stdout
    ports, port, field = {}, None, None
    for line in text.splitlines():
        m = re.match(r"\tPort (\d+):", line)
        if m:
            port = ports.setdefault(int(m.group(1)), {"types": set(), "points": {}})
            continue
        if port is None:
            continue
        m = re.match(r"\t\t(\w[\w ]*):\s*(.*)", line)
        if m:
            field, value = m.group(1), m.group(2)
            if field == "Type":
                port["types"].add(value.replace(LV2, ""))
            elif field in ("Symbol", "Name", "Minimum", "Maximum", "Default"):
                port[field] = value
            continue
        m = re.match(r"\t\t\t(-?\d+(?:\.\d+)?) = \"(.*)\"", line)
        if m and field == "Scale Points":
            port["points"][m.group(2)] = float(m.group(1))
        elif field == "Type" and line.startswith("\t\t  "):
            port["types"].add(line.strip().replace(LV2, ""))
    return ports


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    subjects.add_arguments(ap)
    tools, bundles = subjects.resolve(ap.parse_args())
    env = dict(os.environ, LV2_PATH=tools.lv2_path)
    found = subprocess.run(["lv2ls"], env=env, stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    problems = []
    for subject in bundles:
        name = subject.name
        layout = json.loads(subprocess.run([tools.ttl_tool, "--freeze", subject.so],
                                           stdout=subprocess.PIPE, text=True, check=True).stdout)
        desc = json.loads(subprocess.run([tools.modhost, "describe", "--json", subject.plugin],
                                         stdout=subprocess.PIPE, text=True, check=True).stdout)
        if layout["uri"] not in found:
            problems.append("%s: lv2ls does not list %s" % (name, layout["uri"]))
            continue
        shown = lv2info_ports(layout["uri"], env)
        if sorted(shown) != [p["index"] for p in layout["ports"]]:
            problems.append("%s: lv2info shows ports %s" % (name, sorted(shown)))
            continue
        for port in layout["ports"]:
            pin = desc["pins"][port["pin"]]
            got = shown[port["index"]]
            where = "%s port %d (%s)" % (name, port["index"], port["symbol"])
            kind = "AudioPort" if port["role"] == "audio" else "ControlPort"
            direction = "OutputPort" if pin["direction"] == "out" else "InputPort"
            if got["types"] != {kind, direction}:
                problems.append("%s: types %s, not %s" % (where, sorted(got["types"]), [kind, direction]))
            if got.get("Symbol") != port["symbol"]:
                problems.append("%s: symbol %s" % (where, got.get("Symbol")))
            if port["role"] != "control":
                continue
            if "list" in pin:
                values = [e["value"] for e in pin["list"]]
                want = (pin["default_value"], min(values), max(values))
                points = {e["label"]: float(e["value"]) for e in pin["list"]}
                if got["points"] != points:
                    problems.append("%s: scale points %s, not %s" % (where, got["points"], points))
            else:
                default = pin["default_value"]
                rng = pin.get("range")
                want = (default, rng["min"], rng["max"]) if rng else (default, min(-10, default), max(10, default))
            shown_values = tuple(float(got.get(k, "nan")) for k in ("Default", "Minimum", "Maximum"))
            if any(abs(a - b) > 1e-4 * max(1, abs(b)) for a, b in zip(shown_values, want)):
                problems.append("%s: default, minimum, maximum %s, not %s" % (where, shown_values, want))
        print("   %s: %d ports as the pins say" % (name, len(layout["ports"])))
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
