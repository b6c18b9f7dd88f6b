#!/usr/bin/python3
"""Where a pin event's instructions go, per plug-in (a benchmark, not a test).

    bench/events_split.py BUILD [BLOCK]     e.g. build/bench or build/bench-linux32, block 1024 or 64

Runs se_bench_events --instructions under callgrind for the rows none/BLOCK and every_16/BLOCK of
each plug-in and splits the difference, per event (65,536 samples, 4,096 events), by inclusive cost:
  host      the host building the record and queuing it (EventRunner::Block, HostCore::QueueEvent
            and Dispatch), up to the module's dispatch entry;
  queue     the frame queuing it (DispatchEntryPoint: Dispatch, the pool, the append);
  cut       the frame cutting the call at the event: Process's loop and the extra call of the
            process function for the piece the event cuts off (and any change of process function
            the event makes);
  apply     the frame applying it: HandleEvent and giving the record back, less the reaction;
  reaction  the module's OnPinStatusChange, with what it calls (statuses: the part spent in
            SEPin::TransmitStatus, the host's callback included, as long as TransmitStatus is not
            inlined; GetValue's callback is in the reaction but not in statuses).
Prints a Markdown table."""
import glob
import os
import re
import subprocess
import sys
import tempfile

PLUGINS = ["hahdsr_envelope", "mod_oscillator", "chorus_driver", "multi_filter", "analog_lp_coeff", "rbj_coeff"]
EVENTS = 65536 // 16


def inclusive(path):
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", "--auto=no", path],
                         capture_output=True, text=True, errors="replace", check=True).stdout
    costs = {}
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        if not m:
            continue
        name = re.sub(r" \[[^\]]*\]$", "", m.group(2))
        name = name.split(":", 1)[1] if ":" in name else name
        costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
    return costs


def cost(costs, pattern):
    return sum(v for k, v in costs.items() if re.search(pattern, k))


def split(build, plugin, block, work):
    subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                    f"--callgrind-out-file={work}/{plugin}.%p", f"{build}/bench/se_bench_events", "--instructions",
                    "--plugins", f"{build}/plugins", "--filter", f"{plugin}/(none|every_16)/{block}$"],
                   capture_output=True, check=True)
    none = inclusive(glob.glob(f"{work}/{plugin}.*.1")[0])   # the rows run in this order
    with_events = inclusive(glob.glob(f"{work}/{plugin}.*.2")[0])
    e, n = with_events, none
    total = e["PROGRAM TOTALS"] - n["PROGRAM TOTALS"]
    queue = cost(e, r"^DispatchEntryPoint")
    finish = cost(e, r"HostCore::FinishCall") - cost(n, r"HostCore::FinishCall")
    host = cost(e, r"EventRunner::Block") - cost(n, r"EventRunner::Block") - finish - queue
    reaction = cost(e, r"::OnPinStatusChange\(")
    statuses = cost(e, r"SEPin::TransmitStatus")
    handled = cost(e, r"SEModule_base::HandleEvent") + cost(e, r"SEModule_base::ReleaseEvent")
    return [total, host, queue, finish - handled, handled - reaction, reaction, statuses]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    block = sys.argv[2] if len(sys.argv) > 2 else "1024"
    print(f"{os.path.basename(os.path.normpath(build))}, block {block}: instructions per event")
    print("| plug-in | total | host | queue | cut | apply | reaction | of which statuses |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for plugin in PLUGINS:
            row = split(build, plugin, block, work)
            print(f"| {plugin} | " + " | ".join(f"{v / EVENTS:.0f}" for v in row) + " |", flush=True)


if __name__ == "__main__":
    main()
