#!/usr/bin/python3
"""The bundles the LV2 checks run on, and the tools they are checked with. tests/lv2/run, ports.py and
hosts.py take the same arguments:

    BUILD                              the bundles of a native 64-bit build tree (BUILD/lv2/NAME.lv2/),
                                       each against its plug-in BUILD/plugins/NAME.so
    BUILD --module BUNDLE PLUGIN       one bundle built elsewhere (BUNDLE: DIR/NAME.lv2) and the plug-in
                                       library it was made from: a module from tools/new-module, built
                                       out of tree against the installed SDK
    --modhost PATH, --ttl-tool PATH    the modhost and se_lv2_ttl to check with (an installed SDK's
                                       bin/ for a module; BUILD's by default)

BUILD's own test tool lv2_signal_wav writes the input WAVs either way.

    tests/lv2/subjects.py ARGS...      the same, for the shell: a line "tools", then one line "bundle"
                                       per bundle, tab-separated (see for_shell)"""
import argparse
import os
import sys
from collections import namedtuple

# name: the plug-in's name (rbj_coeff); bundle: its NAME.lv2 folder; so: the bundle's binary;
# plugin: the plug-in library modhost loads.
Subject = namedtuple("Subject", "name bundle so plugin")
# lv2_path: the folder to give hosts as LV2_PATH; hard_rt: the bundles must claim lv2:hardRTCapable;
# module: one bundle built out of tree (the checks that need the six, such as jalv's chain, skip it).
Tools = namedtuple("Tools", "modhost ttl_tool signal_wav lv2_path hard_rt module")


def add_arguments(ap):
    ap.add_argument("build", help="a native 64-bit build tree (build/dev)")
    ap.add_argument("--module", nargs=2, metavar=("BUNDLE", "PLUGIN"),
                    help="one bundle built out of tree (DIR/NAME.lv2) and its plug-in library (NAME.so)")
    ap.add_argument("--modhost", help="the modhost to compare with (default: BUILD's)")
    ap.add_argument("--ttl-tool", help="the se_lv2_ttl to read the ports with (default: BUILD's)")


def resolve(args):
    """(tools, subjects) for parsed arguments."""
    build = os.path.abspath(args.build)
    modhost = os.path.abspath(args.modhost) if args.modhost else os.path.join(build, "host", "modhost")
    ttl_tool = os.path.abspath(args.ttl_tool) if args.ttl_tool else os.path.join(build, "lv2-build", "se_lv2_ttl")
    signal_wav = os.path.join(build, "tests", "lv2", "lv2_signal_wav")
    if args.module:
        bundle, plugin = (os.path.abspath(p) for p in args.module)
        name = os.path.basename(bundle.rstrip("/"))
        if not name.endswith(".lv2"):
            sys.exit("%s: a bundle is a folder NAME.lv2" % bundle)
        name = name[:-4]
        # The SDK's se_add_lv2 claims lv2:hardRTCapable for every bundle it makes.
        tools = Tools(modhost, ttl_tool, signal_wav, os.path.dirname(bundle), True, True)
        return tools, [Subject(name, bundle, os.path.join(bundle, name + ".so"), plugin)]
    lv2_dir = os.path.join(build, "lv2")
    hard_rt = False
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            hard_rt = any(line.strip() == "SE_LV2_HARD_RT:BOOL=ON" for line in f)
    except OSError:
        pass
    names = sorted(d[:-4] for d in os.listdir(lv2_dir) if d.endswith(".lv2")) if os.path.isdir(lv2_dir) else []
    subjects = [Subject(n, os.path.join(lv2_dir, n + ".lv2"), os.path.join(lv2_dir, n + ".lv2", n + ".so"),
                        os.path.join(build, "plugins", n + ".so")) for n in names]
    return Tools(modhost, ttl_tool, signal_wav, lv2_dir, hard_rt, False), subjects


def for_shell(tools, subjects):
    """tools<TAB>LV2_PATH<TAB>TTL_TOOL<TAB>HARD_RT (0/1)<TAB>MODULE (0/1), then bundle<TAB>NAME<TAB>SO a line."""
    lines = ["\t".join(("tools", tools.lv2_path, tools.ttl_tool, str(int(tools.hard_rt)), str(int(tools.module))))]
    lines += ["\t".join(("bundle", s.name, s.so)) for s in subjects]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_arguments(ap)
    sys.stdout.write(for_shell(*resolve(ap.parse_args())))
