#!/usr/bin/env bash
# Fails when a plug-in page's generated pin table no longer says what the plug-in describes: runs
# tools/gen-docs on a copy of docs/plugins/ and diffs the copy against the pages.
# usage: pin_tables_test.sh PYTHON MODHOST PLUGIN_DIR SOURCE_DIR
set -uo pipefail
python=$1 modhost=$2 plugins=$3 src=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/docs/plugins" "$work/plugins"
"$python" "$src/tools/gen-docs" --modhost "$modhost" --plugins "$plugins" --pages "$work/plugins" >/dev/null || exit 1
if ! diff -ru "$src/docs/plugins" "$work/plugins"; then
  echo "FAIL: docs/plugins/ is stale; run tools/gen-docs (after a build) and commit the pages"
  exit 1
fi
echo "docs/plugins/: every generated pin table is current"
