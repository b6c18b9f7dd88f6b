#!/usr/bin/env bash
# A seventh plug-in reaches everything that takes the build's list of plug-ins, with no edit but its own
# folder: a module from tools/new-module is put under modules/ of an overlay of the tree (symbolic
# links to the source, one new folder), the overlay is configured, and every consumer of the list must
# name it. Configuring is enough: each consumer takes its list at configure time.
#   seventh_plugin_test.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER "CXX_FLAGS" [fuzz] [wasm]
# fuzz and wasm also configure the overlay with clang's libFuzzer build and with emscripten; a part
# whose toolchain is not installed is skipped (exit 77 when any was).
set -uo pipefail
src=$(cd "${1:?source dir}" && pwd)
work=${2:?work dir}
cc=${3:?C compiler} cxx=${4:?C++ compiler} flags=${5-}
shift 5
parts=("$@")
name=seventh_gain

rm -rf "$work" && mkdir -p "$work/src/modules" || exit 1
for entry in "$src"/* "$src"/.[!.]*; do
  case $(basename "$entry") in build | out | dist | .git | modules) continue ;; esac
  [ -e "$entry" ] && ln -s "$entry" "$work/src/$(basename "$entry")"
done
for entry in "$src"/modules/*; do ln -s "$entry" "$work/src/modules/$(basename "$entry")"; done
"$src/tools/new-module" "$name" --dir "$work/src/modules" --sdk "$work/no-sdk" >/dev/null || exit 1
# In this tree a module folder's CMakeLists.txt is one se_add_plugin call (the template's own builds
# against an installed SDK).
echo "se_add_plugin($name FRAME se_frame SOURCES $name.cpp)" >"$work/src/modules/$name/CMakeLists.txt"

failed=0 skipped=0
fail() { echo "FAIL $*"; failed=1; }
ok() { echo "ok   $*"; }
has() {   # FILE PATTERN WHAT
  if grep -q -- "$2" "$1" 2>/dev/null; then ok "$3"; else fail "$3 (no '$2' in $1)"; fi
}
configure() {   # BUILD CMAKE-ARGUMENTS...
  local build=$1; shift
  cmake -S "$work/src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$build.log" 2>&1 ||
    { fail "configure $(basename "$build")"; sed 's/^/     /' "$build.log" | tail -20; return 1; }
}

# The build of the running tests' own kind: the tests, the scripts, the playground's table, the benchmarks.
native() {
  local b=$work/native
  configure "$b" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS="$flags" -DSE_TESTS=ON -DSE_BENCH=ON || return
  has "$b/se_plugins.txt" "^$name\$" "the build's list (se_plugins.txt)"
  [ "$(grep -c . "$b/se_plugins.txt")" -eq 7 ] && ok "seven plug-ins listed" || fail "seven plug-ins listed"
  (cd "$b" && ctest -N) >"$b/tests.txt" 2>&1
  has "$b/tests.txt" "validate\.quick\.$name\$" "the validator's quick tier"
  if [[ " $flags " == *" -m32 "* ]]; then
    has "$b/tests.txt" "validate\.valgrind\.$name\$" "the valgrind tier"
  fi
  has "$b/build.ninja" "SE_PLUGIN_NAMES=.*$name" "the tests of every plug-in (se_add_test ALL_PLUGINS)"
  has "$b/playground/linked_plugins.inc" "^SE_LINKED($name)\$" "the playground engine's table of linked entries"
  has "$b/build.ninja" "lv2/$name\.lv2/$name\.so" "its LV2 bundle (se_add_lv2)"
  if [ -f /usr/include/pd/g_canvas.h ]; then
    has "$b/build.ninja" "pd/se_modules/$name~\.pd_linux" "its Pd object"
    has "$b/build.ninja" "se_pd_help .*$name~-help\.pd" "its Pd help patch"
  fi
  (cd "$b" && ninja -t query bench/se_bench) >"$b/bench.txt" 2>&1
  has "$b/bench.txt" "$name" "the benchmarks' dependencies"
  # The scripts read the build's list: a listed plug-in that was not built is named, not skipped.
  "$src/tests/validate/wine_tier" "$b" >"$b/wine_tier.txt" 2>&1
  has "$b/wine_tier.txt" "not built in .*$name\.dll" "the Wine tier"
  "$src/playground/check-symbols" "$b" >"$b/check_symbols.txt" 2>&1
  has "$b/check_symbols.txt" "missing: lib$name\.a" "playground/check-symbols"
}

fuzz() {
  command -v clang++-14 >/dev/null || { echo "skip the fuzz build: clang-14 is not installed"; skipped=1; return; }
  local b=$work/fuzz
  configure "$b" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DSE_SANITIZE=ON -DSE_FUZZ=ON || return
  (cd "$b" && ctest -N) >"$b/tests.txt" 2>&1
  has "$b/tests.txt" "fuzz\.$name\$" "the fuzzer's runs"
}

wasm() {
  [ -f /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake ] ||
    { echo "skip the wasm build: emscripten is not installed"; skipped=1; return; }
  local b=$work/wasm
  NODE_PATH=/usr/share/nodejs configure "$b" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-emscripten.cmake" \
    -DSE_STATIC_PLUGINS=ON || return
  has "$b/playground/linked_plugins.inc" "^SE_LINKED($name)\$" "the wasm engine's table of linked entries"
  has "$b/build.ninja" "modules/$name/lib$name\.a" "the wasm engine's link"
}

native
for part in "${parts[@]}"; do "$part"; done
[ "$failed" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
rm -rf "$work"
