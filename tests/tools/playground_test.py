#!/usr/bin/python3
"""tools/playground as a user meets it: --help and bad ports give usage text and a message, never a
traceback; a busy port says to choose another (or 0); port 0 serves the folder on a free port, with
the engine's .wasm as application/wasm, and Ctrl+C stops it cleanly.

usage: playground_test.py REPO"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.request

tool = os.path.join(sys.argv[1], "tools", "playground")
site = tempfile.mkdtemp(prefix="playground-tool-")
with open(os.path.join(site, "index.html"), "w") as f:
    f.write("<!doctype html><title>t</title>\n")
with open(os.path.join(site, "engine.wasm"), "wb") as f:
    f.write(b"\0asm\1\0\0\0")
failures = []


def run(args):
    return subprocess.run([tool] + args, capture_output=True, text=True, timeout=60)


busy = socket.socket()
busy.bind(("127.0.0.1", 0))
busy.listen()
busy_port = str(busy.getsockname()[1])

# (case, arguments, exit code, text on stdout or stderr)
CASES = [
    ("--help", ["--help"], 0, "usage: tools/playground [-h] [--dir DIR] [PORT]"),
    ("-h", ["-h"], 0, "0 picks a free one"),
    ("a port that is not a number", ["http", "--dir", site], 2, "'http' is not a port from 0 to 65535"),
    ("a port past 65535", ["70000", "--dir", site], 2, "'70000' is not a port from 0 to 65535"),
    ("a negative port", ["--dir", site, "--", "-1"], 2, "'-1' is not a port from 0 to 65535"),
    ("a busy port", [busy_port, "--dir", site], 1,
     f"port {busy_port} is in use (another playground or server): choose another port, or 0 for a free one"),
    ("a folder with no page", ["0", "--dir", os.path.join(site, "nowhere")], 1, "holds no index.html"),
]
for case, args, code, text in CASES:
    r = run(args)
    said = r.stdout + r.stderr
    if r.returncode != code or text not in said or "Traceback" in said:
        failures.append(f"{case}: exit {r.returncode} (want {code}), said {said!r} (want {text!r})")
busy.close()

# Port 0: a free port, the page and the engine with their types; SIGINT ends it with exit 0.
server = subprocess.Popen([tool, "0", "--dir", site], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
try:
    line = server.stdout.readline().strip()
    if not line.startswith("playground: http://127.0.0.1:"):
        failures.append(f"port 0: first line {line!r}")
    else:
        address = line.split(" ", 1)[1]
        with urllib.request.urlopen(address + "index.html", timeout=10) as page:
            if b"<title>t</title>" not in page.read():
                failures.append("port 0: index.html not served")
        with urllib.request.urlopen(address + "engine.wasm", timeout=10) as wasm:
            if wasm.headers.get_content_type() != "application/wasm":
                failures.append(f"engine.wasm served as {wasm.headers.get_content_type()}")
    server.send_signal(signal.SIGINT)
    out, err = server.communicate(timeout=10)
    if server.returncode != 0 or "Traceback" in err:
        failures.append(f"Ctrl+C: exit {server.returncode}, said {err!r}")
finally:
    if server.poll() is None:
        server.kill()
        server.wait()

for name in os.listdir(site):
    os.remove(os.path.join(site, name))
os.rmdir(site)
for f in failures:
    print("FAIL", f)
print(f"{len(CASES) + 1 - len(failures)} of {len(CASES) + 1} cases as they should be")
sys.exit(1 if failures else 0)
