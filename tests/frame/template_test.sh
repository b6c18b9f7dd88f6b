#!/usr/bin/env bash
# Installs the frame from this build, builds the module template out of tree against the installed
# package, and loads the result with modhost: describe, and a render whose output is twice the input.
# usage: template_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$build/template_test
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
flags=$(grep -o -- '-fsanitize=[^ ]*' "$build/CMakeCache.txt" | sort -u | tr '\n' ' ' || true)
cmake -S "$source/examples/module_template" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
lib=$work/build/gain_template.so
"$build/host/modhost" describe "$lib" | grep -q '"Gain"'
nm -D --defined-only "$lib" | awk '{print $NF}' | grep -qx main
"$build/host/modhost" render "$lib" --set Input=2 --set Gain=x2 --frames 8 --csv "$work/out.csv" >/dev/null
tail -n 1 "$work/out.csv" | grep -qx '7,0.400000006'
echo "template builds against the installed package and doubles its input"
