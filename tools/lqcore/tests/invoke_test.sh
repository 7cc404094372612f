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
# The plug-in installers: the shipped files in the current folder, the common files folder and
# the installer agent stood in by the test.
mkdir -p "$work/inst/plugin/filter" "$work/bin" "$work/common"
printf 'filter plug-in build' > "$work/inst/plugin/filter/Lumaquill.8bf"
printf 'PK panel' > "$work/inst/plugin/Lumaquill.ccx"
cat > "$work/bin/UnifiedPluginInstallerAgent" <<'SH'
#!/bin/sh
if [ "$1" = /list ]; then echo "Lumaquill 0.1.150 enabled"; else echo "installed $2"; fi
SH
chmod +x "$work/bin/UnifiedPluginInstallerAgent"
printf '%s\n' \
  '{"command":"filter_plugin_state"}' \
  '{"command":"install_filter_plugin"}' \
  '{"command":"filter_plugin_state"}' \
  '{"command":"install_filter_plugin"}' \
  '{"command":"photoshop_plugin_state"}' \
  '{"command":"install_photoshop_plugin"}' > "$work/plugins"
(cd "$work/inst" && CommonProgramW6432="$work/common" PATH="$work/bin:/usr/bin:/bin" \
  "$lqcore" invoke "$work/plugins" > "$work/out" 2> "$work/err")
printf '%s\n' '{"reply":"missing"}' '{"reply":"installed"}' '{"reply":"installed"}' '{"reply":"already"}' \
  '{"reply":{"state":"outdated","version":"0.1.150"}}' '{"reply":"installed"}' | diff - "$work/out"
cmp "$work/inst/plugin/filter/Lumaquill.8bf" "$work/common/Adobe/Plug-Ins/CC/Lumaquill.8bf"
grep -qx "\[filter\] copy to $work/common/Adobe/Plug-Ins/CC/Lumaquill.8bf → 0" "$work/err"
grep -qx "\[plugin\] $work/bin/UnifiedPluginInstallerAgent /install → Some(0): installed $work/inst/plugin/Lumaquill.ccx" "$work/err"
echo ok
