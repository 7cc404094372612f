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

# Lines are read as strictly as the window reads a request: a line nested 100,000 deep and a line
# naming a member twice are answered with an error, and the next line is still answered. The
# native effects come in their fixed order.
python3 - > "$work/strict" <<'PY'
print('{"command":"native_effects","args":' + '[' * 100000 + ']' * 100000 + '}')
print('{"command":"native_effects"}')
print('{"command":"native_effects","command":"document_path"}')
print('{"command":"native_effects"}')
PY
"$lqcore" invoke "$work/strict" > "$work/out" 2> "$work/err"
python3 - "$work/out" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert len(lines) == 4, lines
assert lines[0] == {"error": "invoke: not a JSON line: recursion limit exceeded"}, lines[0]
assert lines[2] == {"error": "invoke: not a JSON line: duplicate field `command`"}, lines[2]
for i in (1, 3):
    ids = lines[i]["reply"]
    assert len(ids) == 69 and len(set(ids)) == 69, ids
    assert ids[:8] == ["core.basic", "core.structure", "filter.exposure", "filter.white-balance", "filter.vibrance",
                       "filter.tone-curve", "filter.dehaze", "filter.center-focus"], ids[:8]
    assert ids[-3:] == ["filter.water-reflection", "filter.dust-removal", "filter.defringe"], ids[-3:]
PY

# Batch: any unsigned 64-bit long side is taken (beyond the photo it means no resize), and the
# automatic tone of a dark photo brightens it, worked out from the photo alone without AI files.
mkdir -p "$work/batch" "$work/appdata"
python3 - "$work/batch/dark.png" <<'PY'
import struct, sys, zlib
w, h = 48, 32
# Mostly shadows and a few bright tones: not a night scene, which the automatic tone keeps dark.
level = lambda x, y: round(255 * 0.8 * ((y * w + x) / (w * h - 1)) ** 3)
rows = b''.join(b'\0' + bytes(level(x, y) for x in range(w) for _ in range(3)) for y in range(h))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                              + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
PY
for tone in false true; do
  printf '{"command":"batch_open","args":{"path":"%s","longSide":5000000000}}\n' "$work/batch/dark.png"
  printf '{"command":"batch_save","args":{"output":"%s","steps":[],"autoTone":%s,"longSide":5000000000,"watermark":null}}\n' \
    "$work/batch/tone-$tone.png" "$tone"
done > "$work/batch.script"
(unset LQ_AI_DIR; APPDATA=$work/appdata LOCALAPPDATA=$work/appdata \
  "$lqcore" invoke "$work/batch.script" > "$work/out" 2> "$work/err")
printf '%s\n' '{"reply":{"width":48,"height":32,"outWidth":48,"outHeight":32,"portrait":false}}' \
  "{\"reply\":\"$work/batch/tone-false.png\"}" \
  '{"reply":{"width":48,"height":32,"outWidth":48,"outHeight":32,"portrait":false}}' \
  "{\"reply\":\"$work/batch/tone-true.png\"}" | diff - "$work/out"
for tone in false true; do "$lqcore" convert "$work/batch/tone-$tone.png" "$work/batch/tone-$tone.raw"; done
python3 - "$work/batch/tone-false.raw" "$work/batch/tone-true.raw" <<'PY'
import array, sys
def mean(path):
    px = array.array('f', open(path, 'rb').read()[8:])
    rgb = [v for i, v in enumerate(px) if i % 4 != 3]
    return sum(rgb) / len(rgb)
plain, toned = mean(sys.argv[1]), mean(sys.argv[2])
assert toned > 1.5 * plain, (plain, toned)
PY

# Standard input works as well; a usage error exits 2.
echo '{"command":"native_effects"}' | "$lqcore" invoke | grep -q '"core.basic"'
if "$lqcore" invoke --bogus 2>/dev/null; then echo "bad option accepted"; exit 1; fi
# The plug-in installers with the plug-ins the build ships beside the driver ("plugin" in its
# folder): the Filter plug-in is the built module, the panel package holds a manifest naming the
# product. The common files folder and Adobe's installer agent are stand-ins: the fake agent keeps
# the package it is given and lists the name and version from its manifest afterwards.
module=${2:?the built Filter plug-in}
shipped=$(cd "$(dirname "$lqcore")" && pwd -P)/plugin
test -f "$shipped/filter/Lumaquill.8bf" || { echo "not shipped: $shipped/filter/Lumaquill.8bf"; exit 1; }
test -f "$shipped/Lumaquill.ccx" || { echo "not shipped: $shipped/Lumaquill.ccx"; exit 1; }
cmp "$module" "$shipped/filter/Lumaquill.8bf"
version=$(python3 - "$shipped/Lumaquill.ccx" <<'PY'
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    names = sorted(z.namelist())
    manifest = json.loads(z.read("manifest.json"))
    assert manifest["name"] == "Lumaquill" and manifest["main"] in names, (manifest, names)
    assert any(e["type"] == "panel" for e in manifest["entrypoints"]), manifest
    print(manifest["version"])
PY
)
mkdir -p "$work/inst" "$work/bin" "$work/common"
cat > "$work/bin/UnifiedPluginInstallerAgent" <<SH
#!/bin/sh
if [ "\$1" = /list ]; then
  if [ -f "$work/agent.ccx" ]; then
    python3 -c 'import json, sys, zipfile; m = json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json")); print(m["name"], m["version"], "enabled")' "$work/agent.ccx"
  else
    echo "Other plugin 1.0 enabled"
  fi
else
  cp "\$2" "$work/agent.ccx" && echo "installed \$2"
fi
SH
chmod +x "$work/bin/UnifiedPluginInstallerAgent"
printf '%s\n' \
  '{"command":"filter_plugin_state"}' \
  '{"command":"install_filter_plugin"}' \
  '{"command":"filter_plugin_state"}' \
  '{"command":"install_filter_plugin"}' \
  '{"command":"photoshop_plugin_state"}' \
  '{"command":"install_photoshop_plugin"}' \
  '{"command":"photoshop_plugin_state"}' > "$work/plugins"
(cd "$work/inst" && CommonProgramW6432="$work/common" PATH="$work/bin:/usr/bin:/bin" \
  "$lqcore" invoke "$work/plugins" > "$work/out" 2> "$work/err")
printf '%s\n' '{"reply":"missing"}' '{"reply":"installed"}' '{"reply":"installed"}' '{"reply":"already"}' \
  '{"reply":{"state":"missing","version":null}}' '{"reply":"installed"}' \
  "{\"reply\":{\"state\":\"installed\",\"version\":\"$version\"}}" | diff - "$work/out"
cmp "$module" "$work/common/Adobe/Plug-Ins/CC/Lumaquill.8bf"
cmp "$shipped/Lumaquill.ccx" "$work/agent.ccx"
grep -qx "\[filter\] copy to $work/common/Adobe/Plug-Ins/CC/Lumaquill.8bf → 0" "$work/err"
grep -qx "\[plugin\] $work/bin/UnifiedPluginInstallerAgent /install → Some(0): installed $shipped/Lumaquill.ccx" "$work/err"
echo ok
