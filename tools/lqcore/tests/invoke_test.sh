#!/usr/bin/env bash
# lqcore invoke: one reply line per call in call order, errors as data, progress on stderr.
set -euo pipefail
lqcore=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%s\n' \
  '{"command":"set_watermark","args":{"watermark":null}}' \
  'not json' \
  '' \
  '{"command":"no_such_command"}' \
  '{"command":"document_path"}' \
  '{"command":"native_effects"}' > "$work/script"
"$lqcore" invoke "$work/script" --raw-dir "$work" > "$work/out" 2> "$work/err"
test "$(wc -l < "$work/out")" -eq 5
sed -n 1p "$work/out" | grep -qx '{"reply":null}'
sed -n 2p "$work/out" | grep -q '^{"error":"invoke: not a JSON line'
sed -n 3p "$work/out" | grep -qx '{"error":"Command no_such_command not found"}'
sed -n 4p "$work/out" | grep -qx '{"error":"Open a photo first — File ▸ Open (Ctrl+O) or drop one on the window."}'
sed -n 5p "$work/out" | grep -q '^{"reply":\["core.basic"'

# Standard input works as well; a usage error exits 2.
echo '{"command":"native_effects"}' | "$lqcore" invoke | grep -q '"core.basic"'
if "$lqcore" invoke --bogus 2>/dev/null; then echo "bad option accepted"; exit 1; fi
echo ok
