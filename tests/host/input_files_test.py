#!/usr/bin/python3
"""Files a user hands to modhost that are not what they should be, each reported as what it is: a
truncated library (checked against its own headers before loading: no SIGBUS), in describe, render,
list (which still lists the good ones) and validate; a patch that is a folder or is missing; a --rules
entry that is missing, a folder, not JSON or broken (the validator's input, not the plug-in's crash).

usage: input_files_test.py MODHOST PLUGIN_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

modhost, plugins = sys.argv[1:3]
work = tempfile.mkdtemp(prefix="modhost-inputs-")
ext = ".so"
rbj = os.path.join(plugins, "rbj_coeff" + ext)

folder = os.path.join(work, "libs")   # two good plug-ins and a truncated copy
os.mkdir(folder)
for name in ("rbj_coeff", "multi_filter"):
    shutil.copy(os.path.join(plugins, name + ext), folder)
truncated = os.path.join(folder, "t" + ext)
with open(rbj, "rb") as f, open(truncated, "wb") as g:
    g.write(f.read(18000))
patch_folder = os.path.join(work, "patch.json")
os.mkdir(patch_folder)
rules = os.path.join(work, "rules")
os.mkdir(rules)
with open(os.path.join(rules, "bad.validate.json"), "w") as f:
    f.write("{ \"id\": ")
with open(os.path.join(work, "noid.validate.json"), "w") as f:
    f.write("{ \"cutting\": {} }")
csv = os.path.join(work, "x.csv")
TRUNCATED = "cannot load the library: truncated library: the file has 18000 bytes and its headers place data up to byte"

# (case, arguments, exit code, texts the output holds, texts it must not hold)
CASES = [
    ("describe a truncated library", ["describe", truncated], 1, [truncated + ": " + TRUNCATED], []),
    ("render a truncated library", ["render", truncated, "--csv", csv], 1, [TRUNCATED], []),
    ("list a folder with a truncated library", ["list", folder], 1,
     ["RBJ_Coefficients", "MultiFilter", "1 of 3 " + ext + " files in " + folder + " did not load", TRUNCATED], []),
    ("validate a truncated library", ["validate", truncated, "--scale", "0.05"], 1,
     ["t: did not load: " + truncated + ": " + TRUNCATED], ["crash (signal"]),
    ("a patch that is a folder", ["render", patch_folder, "--csv", csv], 1,
     [patch_folder + ": cannot read the file: it is a folder"], ["not valid JSON"]),
    ("a missing patch", ["render", os.path.join(work, "none.json"), "--csv", csv], 1,
     ["none.json: cannot read the file (No such file or directory)"], []),
    ("a missing --rules file", ["validate", rbj, "--scale", "0.05", "--rules", os.path.join(work, "none.json")], 1,
     ["--rules " + os.path.join(work, "none.json") + ": there is no such file or folder"], ["crash", "result rbj_coeff"]),
    ("a --rules folder with a file that is not JSON", ["validate", rbj, "--scale", "0.05", "--rules", rules], 1,
     ["rules file " + os.path.join(rules, "bad.validate.json") + ": not valid JSON"], ["crash", "result rbj_coeff"]),
    ("a --rules file that is a folder's sibling without an id",
     ["validate", rbj, "--scale", "0.05", "--rules", os.path.join(work, "noid.validate.json")], 1,
     ["noid.validate.json: no \"id\""], ["crash"]),
]

failures = []
for name, args, code, holds, lacks in CASES:
    done = subprocess.run([modhost] + args, capture_output=True, text=True, timeout=300)
    text = done.stdout + done.stderr
    problems = []
    if done.returncode != code:
        problems.append("exit %d, expected %d" % (done.returncode, code))
    problems += ["no \"%s\"" % h for h in holds if h not in text]
    problems += ["\"%s\" should not be said" % l for l in lacks if l in text]
    if problems:
        failures.append("%s: %s\n%s" % (name, "; ".join(problems), text))
    print("%-50s %s" % (name, "FAIL" if problems else "ok"))

shutil.rmtree(work)
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
