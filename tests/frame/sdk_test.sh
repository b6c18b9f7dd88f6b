#!/usr/bin/env bash
# The SDK as a user meets it: installed from a release build (the sanitizer build refuses), a new module
# from tools/new-module built out of tree against it, as a native library that loads into the installed
# modhost, renders its patch and passes `modhost validate`, and as the 32-bit DLL with the installed
# mingw toolchain file (validated and rendered under Wine with the modhost.exe installed beside modhost,
# when a modhost.exe is given); the installed modhost renders an example with the installed plug-ins.
# Its LV2 bundle goes through the checks the six bundles pass (tests/lv2/run --module).
# usage: sdk_test.sh SOURCE_DIR WORK_DIR SANITIZER_BUILD_DIR [MODHOST_EXE]
#   (SANITIZER_BUILD_DIR: the dev build, which refuses to install the SDK and lends its LV2 test tools)
set -euo pipefail
source=$(realpath "$1") work=$(realpath -m "$2") sanitizer_build=$3 modhost_exe=${4:-}
step() { echo "== $*"; }
have_all() { local c; for c in "$@"; do command -v "$c" >/dev/null || return 1; done; }

step "the sanitizer build refuses to install the SDK"
if out=$(cmake --install "$sanitizer_build" --component sdk --prefix "$work/refused" 2>&1); then
  echo "FAIL: cmake --install of the sanitizer build succeeded"; exit 1
fi
grep -q "install the SDK from the release preset" <<<"$out" || { echo "FAIL: $out"; exit 1; }

step "install the SDK and the plug-ins from a release build"
have_exe=
if [ -n "$modhost_exe" ] && [ -f "$modhost_exe" ]; then have_exe=1; fi
cmake -S "$source" -B "$work/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSE_TESTS=OFF -DSE_SANITIZE=OFF \
      -DSE_SDK_INSTALL_MODHOST_EXE="${modhost_exe:-$work/no/modhost.exe}" >/dev/null
mapfile -t plugins <"$work/release/se_plugins.txt"   # the build's one list of plug-ins
cmake --build "$work/release" -j 4 --target se_frame se_frame_noassert se_frame_earlier modhost se_lv2_ttl "${plugins[@]}" | tail -n 1
rm -rf "$work/prefix" "$work/modules"
mkdir -p "$work/modules"
said=$(cmake --install "$work/release" --component sdk --prefix "$work/prefix")
cmake --install "$work/release" --component plugins --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
if [ -n "$have_exe" ]; then
  test -f "$prefix/bin/modhost.exe" || { echo "FAIL: modhost.exe is not installed with the SDK"; exit 1; }
else
  grep -q "Not installed: modhost.exe" <<<"$said" || { echo "FAIL: no word of the missing modhost.exe: $said"; exit 1; }
fi

step "the installed modhost finds the installed plug-ins"
(cd "$work" && "$prefix/bin/modhost" render "$source/examples/patches/rbj_coeff_sweep.json" --csv "$work/sweep.csv" >/dev/null)
test "$(wc -l <"$work/sweep.csv")" -gt 1000
PATH="$prefix/bin:$PATH" modhost list "$prefix/lib/se_plugins" | grep -q 'RBJ_Coefficients'
export SE_SDK=$prefix   # the module's presets find the SDK through it
for lib in "$prefix"/lib/libse_frame*.a; do
  if nm "$lib" 2>/dev/null | grep -q '__asan\|__ubsan'; then echo "FAIL: $lib carries sanitizer symbols"; exit 1; fi
done
test -x "$prefix/bin/modhost" && test -f "$prefix/lib/cmake/se_sdk/toolchain-mingw-i686.cmake"

step "the template itself, out of tree"
cmake -S "$source/examples/module_template" -B "$work/modules/template" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/modules/template" >/dev/null
(cd "$work/modules/template" && ctest --output-on-failure | tail -n 3)

step "tools/new-module my_gain"
"$source/tools/new-module" my_gain --sdk "$prefix" --dir "$work/modules"
module=$work/modules/my_gain
test -f "$module/my_gain.cpp" && test -f "$module/my_gain.json"
grep -q 'class MyGain' "$module/my_gain.cpp" && grep -q '"My_Gain"' "$module/my_gain.cpp"
if grep -rq 'gain_template\|GainTemplate\|Gain Template\|copies this folder' "$module"; then
  echo "FAIL: a template name or its words about itself are left"; exit 1
fi
if grep -rlF "$prefix" "$module"; then echo "FAIL: the module's files name the SDK's path"; exit 1; fi

step "tools/new-module inside a repository makes the module outside it (~/se_modules)"
home=$(mktemp -d)
git init -q "$work/repo" && mkdir -p "$work/repo/sub"
(cd "$work/repo/sub" && HOME=$home "$source/tools/new-module" other_gain --sdk "$prefix" >/dev/null)
test -f "$home/se_modules/other_gain/other_gain.cpp" || { echo "FAIL: other_gain is not in ~/se_modules"; exit 1; }
test ! -e "$work/repo/sub/other_gain"
rm -rf "$home" "$work/repo"

step "the native library: one command builds it, renders its patch and validates it"
(cd "$module" && cmake --workflow --preset native)
lib=$module/build/native/my_gain.so
"$prefix/bin/modhost" describe "$lib" | grep -q '^name:  My Gain$'
nm -D --defined-only "$lib" | awk '{print $NF}' | grep -qx main
if nm -D "$lib" | grep -q '__asan\|__ubsan'; then echo "FAIL: the module carries sanitizer symbols"; exit 1; fi
cmake --build "$module/build/native" --target validate | tail -n 3

step "its LV2 bundle in hosts we did not write, as the six are checked (tests/lv2/run --module)"
bundle=$module/build/native/lv2/my_gain.lv2
grep -q 'doap:name "My Gain"' "$bundle/my_gain.ttl"
lv2_hosts=(sord_validate lv2ls lv2info lv2apply lv2proc ffmpeg lv2bench)
signal_wav=$sanitizer_build/tests/lv2/lv2_signal_wav   # modhost's signal generator, writing the input WAVs
if have_all "${lv2_hosts[@]}" && [ -x "$signal_wav" ]; then
  # sord_validate, exports, libraries, lv2:hardRTCapable; lv2info's ports against the installed modhost's
  # describe --json; renders by lv2apply, lv2proc and ffmpeg bit for bit as its render; lv2bench.
  "$source/tests/lv2/run" "$sanitizer_build" --module "$bundle" "$lib" --modhost "$prefix/bin/modhost" \
                          --ttl-tool "$prefix/bin/se_lv2_ttl" || { echo "FAIL: the LV2 checks of my_gain"; exit 1; }
  # Its lv2:hardRTCapable holds: run() allocates, locks and waits for nothing, as the six bundles' do.
  SE_LV2_MODULE_BUNDLE=$bundle SE_LV2_MODULE_LIBRARY=$lib "$sanitizer_build/tests/lv2/lv2_realtime_test" |
    tail -n 1 | grep -q PASSED || { echo "FAIL: the run() of my_gain's bundle is not real-time safe"; exit 1; }
else
  echo "(no LV2 hosts here (${lv2_hosts[*]}: tools/bootstrap installs them) or no $signal_wav: the bundle of my_gain is not checked)"
fi

step "its Pd object: my_gain_tilde_setup alone, its help patch opens in Pd headless"
if [ -f /usr/include/pd/m_pd.h ] || [ -f /usr/include/m_pd.h ]; then
  pd_dir=$module/build/native/pd
  [ "$(nm -D --defined-only "$pd_dir/my_gain~.pd_linux" | awk '{print $NF}')" = my_gain_tilde_setup ] || { echo "FAIL: the Pd object's exports"; exit 1; }
  grep -q 'pd META' "$pd_dir/my_gain~-help.pd"
  if command -v pd >/dev/null; then
    # Opened with DSP on for a moment, then closed, as the Pd stage opens its help patches.
    console=$(timeout 60 pd -nogui -nosound -batch -noprefs -stderr -path "$pd_dir" -open "$pd_dir/my_gain~-help.pd" "$source/tests/pd/dsp_then_quit.pd" 2>&1) ||
      { echo "FAIL: pd exited with $?: $console"; exit 1; }
    [ -z "$console" ] || { echo "FAIL: Pd's console on my_gain~-help.pd: $console"; exit 1; }
    echo "Pd opens the help patch of my_gain~ with nothing on its console"
  else
    echo "(no pd here: the help patch of my_gain~ is not opened; puredata-core has it)"
  fi
else
  echo "(no Pd headers here: no Pd object for my_gain; puredata-dev has them)"
fi

step "the DLL: one command builds it with the installed toolchain file"
(cd "$module" && cmake --workflow --preset dll)
dll=$module/build/dll/my_gain.dll
file "$dll" | grep -q 'PE32 executable (DLL).*Intel 80386'
table=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep '^\s*\[ *[0-9]' || true)
[ "$(awk '{print $NF}' <<<"$table")" = main ] || { echo "FAIL: the DLL exports: $table"; exit 1; }
if [ -n "$have_exe" ] && command -v wine >/dev/null; then
  export WINEPREFIX="${WINEPREFIX:-$(dirname "$(dirname "$modhost_exe")")/wineprefix}"
  # The validate target runs the installed modhost.exe under Wine, with Wine's own notes off.
  checked=$(cmake --build "$module/build/dll" --target validate 2>&1) || { echo "FAIL: $checked"; exit 1; }
  if grep -E '^[0-9a-f]{4}:(err|fixme|warn):' <<<"$checked"; then echo "FAIL: Wine's notes in the validate target"; exit 1; fi
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine "$prefix/bin/modhost.exe" describe "$dll" | tr -d '\r' | grep -q '^name:  My Gain$'
  wine "$prefix/bin/modhost.exe" render "$module/my_gain.json" --plugins "$module/build/dll" --csv "$work/dll.csv" >/dev/null
  tail -n 1 "$work/dll.csv" | tr -d '\r' | grep -qx '255,0.400000006'
  echo "the DLL passes its validate target and loads into the installed modhost.exe under Wine, which doubles its input"
else
  echo "(no modhost.exe to load the DLL with: build the win32 preset to check it under Wine)"
fi
echo "the SDK installs from the release build; a new module builds, renders, validates, and builds as a DLL"
