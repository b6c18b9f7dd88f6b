#!/usr/bin/env bash
# host/ shares only the binary contract with the frame. With the include directories the build gives
# host/ targets, se_sdk/host_interface.h compiles and every other header of se_sdk/ (or of modules/)
# does not; and no file under host/ reaches past its include root with a relative path.
# usage: include_rule_test.sh CXX SOURCE_DIR INCLUDE_DIR...
set -uo pipefail
cxx=$1 src=$2; shift 2
flags=(); for dir in "$@"; do flags+=(-I "$dir"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

compiles() { printf '#include "%s"\n' "$1" >"$work/probe.cpp"; "$cxx" -std=c++17 -fsyntax-only "${flags[@]}" "$work/probe.cpp" 2>/dev/null; }

compiles se_sdk/host_interface.h || { echo "FAIL: se_sdk/host_interface.h does not compile with host/'s include directories"; failed=1; }
compiles host/core/host_core.h || { echo "FAIL: host/core/host_core.h does not compile with host/'s include directories"; failed=1; }
for header in "$src"/se_sdk/*.h "$src"/modules/*/*.h; do
  name=${header#"$src"/}
  [ "$name" = se_sdk/host_interface.h ] && continue
  if compiles "$name"; then echo "FAIL: host/ can include $name"; failed=1; fi
done
if grep -rnE '#[[:space:]]*include[[:space:]]*[<"][^>"]*\.\./' "$src/host"; then
  echo "FAIL: a relative include above reaches out of host/"; failed=1
fi
[ $failed -eq 0 ] && echo "host/ sees se_sdk/host_interface.h and nothing else of the frame"
exit $failed
