#!/usr/bin/env bash
# jalv, headless under JACK's dummy driver: mod_oscillator's pulse drives hahdsr_envelope's gate
# (jack_connect), recorded with jack_rec; the envelope must rise after every pulse.
#   tests/lv2/jalv_chain.sh BUILD
# jalv quits at once when its input ends (so it reads from `sleep`), and its exit code says little
# (its output is checked); jackd runs without real-time scheduling and is waited for with jack_wait.
set -uo pipefail
build=$(cd "${1:?usage: tests/lv2/jalv_chain.sh BUILD}" && pwd)
export LV2_PATH=$build/lv2
# A server of our own, under a fixed name: JACK reclaims a name whose server is gone, but never the
# entry of a name nobody uses again, and it keeps only a few.
export JACK_DEFAULT_SERVER=se_lv2_checks
export JACK_NO_AUDIO_RESERVATION=1
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 256 >"$tmp/jackd.log" 2>&1 &
pids+=($!)
if ! jack_wait -w -t 10 >/dev/null 2>&1; then
  echo "FAIL: jackd did not start (a JACK server left running elsewhere on the machine counts towards its limit)"
  cat "$tmp/jackd.log"; exit 1
fi

# Pitch 0 V (13.75 Hz), Waveform Pulse: a gate of about 36 ms every 73 ms. Attack 0.01 s, Decay 0.02 s.
sleep 20 | jalv -n osc -c pitch_volts=0 -c waveform=15 urn:se-modules:lv2:mod_oscillator >"$tmp/osc.log" 2>&1 &
pids+=($!)
sleep 20 | jalv -n env -c attack_s_volts=0.01 -c decay_s_volts=0.02 -c sustain_0_10_volts=2 \
  urn:se-modules:lv2:hahdsr_envelope >"$tmp/env.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  jack_lsp 2>/dev/null | grep -q '^env:out$' && jack_lsp 2>/dev/null | grep -q '^osc:mod_out$' && break
  sleep 0.2
done
if ! jack_connect osc:mod_out env:gate_trigger; then
  echo "FAIL: jack_connect"; jack_lsp; cat "$tmp/osc.log" "$tmp/env.log"; exit 1
fi
jack_rec -f "$tmp/env.wav" -d 1 -b 32 env:out >"$tmp/rec.log" 2>&1
python3 - "$tmp/env.wav" <<'EOF' || { cat "$tmp/osc.log" "$tmp/env.log" "$tmp/rec.log"; exit 1; }
import struct, sys
data = open(sys.argv[1], "rb").read()
pos, fmt, body = 12, None, b""
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    if cid == b"fmt ":
        fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
    elif cid == b"data":
        body = data[pos + 8:pos + 8 + size]
    pos += 8 + size + (size & 1)
tag, channels, rate, _, _, bits = fmt
if bits == 32 and tag in (3, 0xFFFE):
    x = struct.unpack("<%df" % (len(body) // 4), body)
else:
    x = [v / 2147483648.0 for v in struct.unpack("<%di" % (len(body) // 4), body)]
rises = sum(1 for a, b in zip(x, x[1:]) if a < 0.5 <= b)   # the envelope passing 5 V upwards
print("jalv chain: %d samples recorded, peak %.3f (%.1f V), %d rises past 5 V" % (len(x), max(x), 10 * max(x), rises))
sys.exit(0 if rises >= 8 and max(x) > 0.9 else 1)
EOF
status=$?
grep -qi "error\|fail" "$tmp/osc.log" "$tmp/env.log" && { echo "FAIL: jalv reported:"; cat "$tmp/osc.log" "$tmp/env.log"; exit 1; }
[ $status = 0 ] && echo "jalv chain: the envelope rises after each pulse" || echo "FAIL: jalv chain"
exit $status
