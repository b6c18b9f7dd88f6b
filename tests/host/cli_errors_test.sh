#!/usr/bin/env bash
# modhost's command line on bad input: each error names what is at fault, exits non-zero, and leaves
# no output file behind.
# usage: cli_errors_test.sh MODHOST PLUGIN_DIR FIXTURE_DIR
set -uo pipefail
modhost=$1 plugins=$2 fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0 passed=0

expect_error() {   # NAME EXPECTED_TEXT ARGS...
  local name=$1 text=$2; shift 2
  local out rc
  out=$("$modhost" "$@" 2>&1); rc=$?
  if [ $rc -ne 0 ] && grep -qF -- "$text" <<<"$out" && [ -z "$(ls -A "$work")" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name (exit $rc): expected \"$text\""; echo "$out" | sed 's/^/     /'; ls -A "$work"
  fi
  rm -f "$work"/*
}

printf 'not a library\n' >"$work/../modhost-text.so"
expect_error "missing library" "no_such.so: cannot load the library" describe "$work/no_such.so"
expect_error "text file" "modhost-text.so: cannot load the library" describe "$work/../modhost-text.so"
expect_error "no main" "not a plug-in (no export named main)" describe "$fixtures/not_a_plugin.so"
expect_error "wrong magic" "not a plug-in (record magic 0x12345678" describe "$fixtures/bad_magic.so"
expect_error "unknown pin" "has no pin named \"Cutof\"" render "$plugins/rbj_coeff.so" --set Cutof=5 --csv "$work/x.csv"
expect_error "bad list entry" "\"Filter Type\" has no entry \"Lowpas\"" render "$plugins/rbj_coeff.so" --set "Filter Type=Lowpas" -o "$work/x.wav"
expect_error "bad value" "--at 10Cutoff=5: expected CLOCK:PIN=VALUE" render "$plugins/rbj_coeff.so" --at 10Cutoff=5 --csv "$work/x.csv"
printf '{"instances": [{"plugin": "rbj_coeff", "pins": {"Q": "loud"}}]}' >"$work/../modhost-patch.json"
expect_error "bad patch field" "instances[0].pins: \"Q\" takes a number of volts" render "$work/../modhost-patch.json" --plugins "$plugins" --csv "$work/x.csv"
printf '{"instances": [' >"$work/../modhost-broken.json"
expect_error "broken JSON" "modhost-broken.json: not valid JSON" render "$work/../modhost-broken.json" --plugins "$plugins" --csv "$work/x.csv"
expect_error "unwritable output" "cannot write the file" render "$plugins/rbj_coeff.so" --frames 10 --csv "$work/no/such/dir/x.csv"
rm -f "$work/../modhost-text.so" "$work/../modhost-patch.json" "$work/../modhost-broken.json"

# An output that exists and is not a regular file (a pipe here; /dev/null in practice) is written as it
# is, never removed and replaced by a regular file.
mkfifo "$work/../modhost-pipe"
timeout 10 cat "$work/../modhost-pipe" >"$work/../modhost-pipe.out" &
"$modhost" render "$plugins/rbj_coeff.so" --frames 4 --csv "$work/../modhost-pipe" >/dev/null 2>&1
wait
if [ -p "$work/../modhost-pipe" ] && grep -q '^3,' "$work/../modhost-pipe.out"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL writing to a pipe replaced it or wrote nothing"
fi
rm -f "$work/../modhost-pipe" "$work/../modhost-pipe.out"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
