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
